// Literal arguments of a procedure call as parameters of their own: the
// call text read argument by argument into literalProcIPD.
#include <cstring>

#include "core/cpconv.h"
#include "core/ramgbvar.h"
#include "odbc/sqltext/sqlstr.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmtmsgno.h"
#include "platform/koscanne.h"
#include "odbc/stmt/stmthooks.h"

namespace {

// One argument of the call (or a marker before CALL): a marker, or the
// literal's text as written.
struct CallArgument {
    bool marker;
    const KoWChar* text;
    KoSize units;
};

bool isOperator(const KoTokenW& t, char c) { return t.kind == static_cast<unsigned char>(c); }

bool isCall(const KoTokenW& t)
{
    static const char word[] = "CALL";
    if ((t.kind != KO_TOKEN_WORD && t.kind != KO_TOKEN_HASHWORD) || t.length != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        unsigned short c = t.data[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned short>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// The markers before CALL and the arguments inside its parentheses, in
// the order of the text; out (may be null) receives up to max of them.
// The number found.
int scanCallArguments(const KoWChar* text, KoSize units, CallArgument* out, int max)
{
    KoScannerW sc(text, static_cast<unsigned long>(units));
    KoTokenW t;
    int count = 0;
    auto emit = [&](bool marker, const KoWChar* start, KoSize length) {
        if (out != nullptr && count < max)
            out[count] = CallArgument{marker, start, length};
        ++count;
    };
    for (;;) {
        sc.getToken(t, KO_SEARCH_HASHWORD);
        if (t.kind == KO_TOKEN_END)
            return count;
        if (isOperator(t, '?'))
            emit(true, t.data, t.length);
        else if (isCall(t))
            break;
    }
    // The procedure's name, up to the argument list.
    do {
        sc.getToken(t, KO_SEARCH_HASHWORD);
        if (t.kind == KO_TOKEN_END || t.kind == KO_TOKEN_UNCLOSED)
            return count;
    } while (!isOperator(t, '('));
    int depth = 0;
    const KoWChar* start = nullptr;
    const KoWChar* end = nullptr;
    bool marker = false;
    for (;;) {
        sc.getToken(t, KO_SEARCH_HASHWORD);
        if (t.kind == KO_TOKEN_END || t.kind == KO_TOKEN_UNCLOSED)
            return count;
        if (depth == 0 && (isOperator(t, ',') || isOperator(t, ')'))) {
            if (start != nullptr)
                emit(marker, start, static_cast<KoSize>(end - start));
            start = nullptr;
            marker = false;
            if (isOperator(t, ')'))
                return count;
            continue;
        }
        if (isOperator(t, '('))
            ++depth;
        else if (isOperator(t, ')'))
            --depth;
        marker = start == nullptr && isOperator(t, '?');
        if (start == nullptr)
            start = t.data;
        end = t.data + t.length;
    }
}

// The literal's record: its text in UTF-16 (a quoted literal without its
// apostrophes), typed from the procedure's description of the argument.
int setUpLiteral(BaseCofCRecord* r, const CallArgument& a, const BaseIPDRecord* described)
{
    const KoWChar* text = a.text;
    KoSize units = a.units;
    const bool quoted = units > 0 && text[0] == '\'';
    if (quoted) {
        ++text;
        --units;
        if (units > 0 && text[units - 1] == '\'')
            --units;
    }
    auto* buffer = static_cast<KoWChar*>(ramAllocC((units + 1) * sizeof(KoWChar)));
    if (buffer == nullptr) {
        KoErrorKeeper::addMemoryError();
        return 1;
    }
    KoSize n = 0;
    for (KoSize i = 0; i < units; ++i) {
        buffer[n++] = text[i];
        // A doubled apostrophe inside a quoted literal is one.
        if (quoted && text[i] == '\'' && i + 1 < units && text[i + 1] == '\'')
            ++i;
    }
    buffer[n] = 0;
    ramFreeC(r->paramBuf);
    r->paramBuf = reinterpret_cast<char*>(buffer);
    r->paramLen = static_cast<std::int64_t>(n * sizeof(KoWChar));
    r->paramIndicator = static_cast<SQLLEN>(r->paramLen);
    r->length = static_cast<SQLLEN>(r->paramLen);
    r->indicatorPtr = &r->paramIndicator;
    r->octetLengthPtr = &r->paramIndicator;
    r->cType = SQL_C_WCHAR;
    if (described != nullptr) {
        r->setType(described->type);
        r->precision = described->precision;
        r->scale = described->scale;
        r->paramMaxLen = static_cast<std::uint64_t>(described->length) + 1;
    } else {
        // Nothing described at that position: the text as it is.
        r->setType(SQL_WVARCHAR);
        r->paramMaxLen = n + 1;
    }
    r->paramTypeInEffect = SQL_PARAM_INPUT;
    r->parameterType = SQL_PARAM_INPUT;
    r->codePage = KO_PAGE_UTF16LE;
    r->transferCodePage = KO_PAGE_UTF16LE;
    return 0;
}

} // namespace

int BaseStatement::cleanUpLiteralStoredProcIPD()
{
    if (literalProcIPD != nullptr) {
        literalProcIPD->releaseBorrowed();
        delete literalProcIPD;
        literalProcIPD = nullptr;
    }
    return 0;
}

int BaseStatement::replaceLiteralForStoredProcs()
{
    cleanUpLiteralStoredProcIPD();
    numLiteralParams = 0;
    BaseCofC* d = nullptr;
    if (hooks->allocCofC(&d) != 0)
        return 1;
    literalProcIPD = d;

    // The procedure's arguments described from the catalog, the literals'
    // types among them; a call of literals only has no marker to answer.
    if (describeProcParam(1, nullptr, nullptr, nullptr, nullptr, 1) != 0)
        return 1;

    const KoWChar* text = nullptr;
    KoSize units = 0;
    procCallSource(&text, &units);
    const int count = scanCallArguments(text, units, nullptr, 0);
    CallArgument* arguments = nullptr;
    if (count > 0) {
        arguments = static_cast<CallArgument*>(ramAllocC(static_cast<KoSize>(count) * sizeof(CallArgument)));
        if (arguments == nullptr) {
            KoErrorKeeper::addMemoryError();
            return 1;
        }
        scanCallArguments(text, units, arguments, count);
    }
    int rc = d->setTrueCount(static_cast<std::uint16_t>(count + 1));
    if (rc == 0 && ipd->getRecord(0) != nullptr)
        rc = d->borrow(0, ipd->getRecord(0));
    std::uint32_t nextMarker = 1;
    int literals = 0;
    for (int i = 0; rc == 0 && i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i + 1);
        if (arguments[i].marker) {
            BaseRecord* marker = ipd->getRecord(nextMarker);
            if (marker == nullptr) {
                *addOdbcError(ODBC_07002, KO_MSG_PARAM_NOT_BOUND) << static_cast<unsigned long>(nextMarker);
                rc = 1;
                break;
            }
            static_cast<BaseIPDRecord*>(marker)->paramFlag = 1;
            rc = d->borrow(index, marker);
            ++nextMarker;
            continue;
        }
        const BaseIPDRecord* described =
            describeIpd != nullptr && static_cast<std::int32_t>(index) <= describeIpd->getCount()
                ? static_cast<BaseIPDRecord*>(describeIpd->getRecord(index))
                : nullptr;
        rc = setUpLiteral(static_cast<BaseCofCRecord*>(d->getRecord(index)), arguments[i], described);
        ++literals;
    }
    ramFreeC(arguments);
    if (rc != 0)
        return 1;
    numLiteralParams = static_cast<std::uint16_t>(literals);
    return 0;
}
