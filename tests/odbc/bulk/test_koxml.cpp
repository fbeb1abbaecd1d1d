// The small XML reader: a table of documents with the tree each gives (or
// the failure and where), entities, nesting, and hostile input: every cut
// of a document, unbalanced tags, huge names, bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "odbc/bulk/koxml.h"
#include "core/koerror.h"
#include "tests/odbc/bulk/bulk_test_util.h"
#include "tests/test_error_scope.h"

namespace {

// Catalogue texts that show the arguments.
int argumentTexts(unsigned short id, char* buf, unsigned long size)
{
    // snprintf turns each doubled percent sign into one, so the catalogue text becomes "pos %d1 at
    // %s2" and the error code can put its arguments in later.
    if (id == 2705)
        std::snprintf(buf, size, "pos %%d1 at %%s2");
    else if (id == 2806)
        std::snprintf(buf, size, "encoding %%s1");
    else if (id == 60)
        std::snprintf(buf, size, "HY000");
    else
        return 0;
    // 1 says that buf holds a text; for other ids 0 is returned and buf stays untouched.
    return 1;
}

std::string narrow(const KoWChar* text, KoSize length)
{
    std::string out;
    for (KoSize i = 0; i < length; ++i) {
        const unsigned c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Room for the two lead characters, up to eight hex digits and the terminator.
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        }
    }
    return out;
}

// name[attributes]="value"(children), prefixes as p:name, positions as @n.
std::string render(const KoXMLNode* node)
{
    // The parts come in a fixed order: prefix, name, position, attributes, value, children. The
    // expected strings of the table depend on it.
    std::string out;
    if (node->prefix != nullptr)
        out += narrow(node->prefix, node->prefixLength) + ":";
    out += narrow(node->name, node->nameLength) + "@" + std::to_string(node->position);
    // One cursor serves both loops, since getFirstAttribute and getFirstChildNode each set it
    // anew. A recursive call has a cursor of its own.
    KoSize it = 0;
    if (node->attributeCount() > 0) {
        out += "[";
        for (KoXMLAttribute* a = node->getFirstAttribute(it); a != nullptr; a = node->getNextAttribute(it)) {
            // Only the first attribute follows the bracket directly, so later ones get a comma.
            if (out.back() != '[')
                out += ",";
            if (a->prefix != nullptr)
                out += narrow(a->prefix, a->prefixLength) + ":";
            out += narrow(a->name, a->nameLength) + "=" + narrow(a->value, a->valueLength);
        }
        out += "]";
    }
    // A null value means that the element has no text and prints nothing, which keeps it apart
    // from a value of length 0, printed as ="".
    if (node->value != nullptr)
        out += "=\"" + narrow(node->value, node->valueLength) + "\"";
    if (node->childCount() > 0) {
        out += "(";
        for (KoXMLNode* c = node->getFirstChildNode(it); c != nullptr; c = node->getNextChildNode(it)) {
            if (out.back() != '(')
                out += ",";
            out += render(c);
        }
        out += ")";
    }
    return out;
}

// One document and its outcome. The expected text alone says whether a tree or a failure is meant.
struct ParseCase {
    const char* name;
    const char* document;
    const char* expected;  // the tree, or "error <text of the last record>"
};

// Positions count bytes from 0 after a byte-order mark: the declaration of the first case has 38
// characters and a line feed, so its root is at 39, while the 21-byte declaration behind a mark
// puts the root at 21. An error excerpt starts at the failing position and has at most 16
// characters, with a byte that is not UTF-8 shown as a question mark. In the entity case the first
// of the two opening quotes comes from render and the second is the decoded one.
const ParseCase kParseCases[] = {
    {"Declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\"><b>t</b></a>", "a@39[x=1](b@48=\"t\")"},
    {"LowerCaseEncoding", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a></a>", "a@38"},
    {"ByteOrderMark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a></a>", "a@21"},
    {"NoDeclarationKeepsTheRoot", "<a><b></b></a>", "a@0(b@3)"},
    {"OtherEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a></a>", "error encoding ISO-8859-1"},
    {"OtherEncodingInSingleQuotes", "<?xml version='1.0' encoding='latin1'?><a></a>", "error encoding latin1"},
    {"CommentsSkipped", "<?xml version=\"1.0\"?><!-- c --><a><!-- x --><b></b>\n<!--y--><c></c></a><!-- end -->",
     "a@31(b@44,c@60)"},
    {"EmptyElement", "<a></a>", "a@0"},
    {"ShortFormRefused", "<a><b/></a>", "error pos 5 at /></a>"},
    {"TextAndChildRefused", "<a>text<b></b></a>", "error pos 7 at <b></b></a>"},
    {"QuotedWordUnquoted", "<a> \"word\" </a>", "a@0=\"word\""},
    {"InnerBlanksKept", "<a>  two  words </a>", "a@0=\"two  words\""},
    {"SingleQuotedAttributeRefused", "<a x='1'></a>", "error pos 5 at '1'></a>"},
    {"EntitiesDecoded", "<a v=\"&lt;&amp;&gt;\">&quot;x&apos; &#65;&#x4E2D;</a>", "a@0[v=<&>]=\"\"x' A\\u4E2D\""},
    {"UnknownEntityRefused", "<a>&nbsp;</a>", "error pos 3 at &nbsp;</a>"},
    {"UnterminatedEntityRefused", "<a>&amp</a>", "error pos 3 at &amp</a>"},
    {"NulReferenceRefused", "<a>&#0;</a>", "error pos 3 at &#0;</a>"},
    {"SurrogateReferenceRefused", "<a>&#xD800;</a>", "error pos 3 at &#xD800;</a>"},
    {"HugeReferenceRefused", "<a>&#99999999999;</a>", "error pos 3 at &#99999999999;</"},
    {"ClosingNameDiffers", "<a><b></c></a>", "error pos 6 at </c></a>"},
    {"ClosingNameLonger", "<a></ab>", "error pos 3 at </ab>"},
    {"Prefixes", "<rs:a x:y=\"1\"><rs:b></rs:b><c></c></a>", "rs:a@0[x:y=1](rs:b@14,c@27)"},
    {"ClosingPrefixDiffers", "<rs:a></xs:a>", "error pos 6 at </xs:a>"},
    {"NotAnElementFirst", "hello", "error pos 0 at hello"},
    {"Empty", "", "error pos 0 at "},
    {"OnlyDeclaration", "<?xml version=\"1.0\"?>", "error pos 21 at "},
    {"UnclosedRoot", "<a><b></b>", "error pos 0 at <a><b></b>"},
    {"UnclosedComment", "<a><!-- </a>", "error pos 3 at <!-- </a>"},
    {"Doctype", "<!DOCTYPE a><a></a>", "error pos 0 at <!DOCTYPE a><a><"},
    {"Cdata", "<a><![CDATA[x]]></a>", "error pos 3 at <![CDATA[x]]></a"},
    {"LessThanInAttribute", "<a x=\"<\"></a>", "error pos 5 at \"<\"></a>"},
    {"AttributeWithoutValue", "<a x></a>", "error pos 4 at ></a>"},
    {"NameStartsWithADigit", "<1a></1a>", "error pos 1 at 1a></1a>"},
    {"NotUtf8Name", "<a\xff></a\xff>", "error pos 1 at a?></a?>"},
    {"ControlBytesInTheExcerpt", "<a>\x01</b>", "error pos 4 at </b>"},
};

// Puts argumentTexts in place of the message catalogue, so that the last error's text consists of
// its position and excerpt, or of the encoding name, and can be compared whole.
class KoXMLParse : public ::testing::TestWithParam<ParseCase> {
protected:
    void SetUp() override { koSetCatalogueLookup(argumentTexts); }
    // The lookup is not part of the fixture object, so it is taken out again before other tests
    // run.
    void TearDown() override { koSetCatalogueLookup(nullptr); }
};

// The branch follows the return code, not the expectation. A document that parses against
// expectation still fails, since its tree is compared with a string beginning with "error", and
// the reverse holds too.
TEST_P(KoXMLParse, GivesItsTreeOrItsFailure)
{
    const ParseCase& c = GetParam();
    ErrorListScope errors;
    KoXML xml;
    const int rc = xml.parse(reinterpret_cast<const unsigned char*>(c.document), std::strlen(c.document));
    if (rc == 0) {
        // Fatal, because render reads through the root pointer.
        ASSERT_NE(nullptr, xml.getRoot());
        EXPECT_EQ(std::string(c.expected), render(xml.getRoot()));
        EXPECT_EQ(0u, errors.count());
    } else {
        // A failed parse must leave no partial tree behind.
        EXPECT_EQ(nullptr, xml.getRoot());
        EXPECT_EQ(std::string(c.expected), "error " + errors.lastText());
        // Five characters of SQLSTATE and the terminator.
        char state[6];
        errors.list().getLastError()->getSqlState(state);
        EXPECT_STREQ("HY000", state);
    }
}

// The case name becomes the end of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, KoXMLParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

// Gives depth elements, each the only child of the one before: nested(2) is <e><e></e></e>.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

TEST(KoXMLLimits, NestingStopsAt256Levels)
{
    // The same KoXML object parses three documents in turn, so this also covers a parse after a
    // success and after a failure.
    ErrorListScope errors;
    KoXML xml;
    const std::string deepest = nested(256);
    ASSERT_EQ(0, xml.parse(reinterpret_cast<const unsigned char*>(deepest.data()), deepest.size()));
    // The root counts as level 1, so a chain of 256 elements ends with depth 256.
    int depth = 1;
    for (const KoXMLNode* n = xml.getRoot(); n->childCount() > 0; n = n->children[0])
        ++depth;
    EXPECT_EQ(256, depth);
    // One level more than the deepest accepted document, which pins the limit from both sides.
    const std::string deeper = nested(257);
    EXPECT_EQ(1, xml.parse(reinterpret_cast<const unsigned char*>(deeper.data()), deeper.size()));
    EXPECT_EQ(2705, errors.lastNumber());
    // Far deeper input fails the same way without exhausting the stack.
    const std::string hostile = nested(100000);
    EXPECT_EQ(1, xml.parse(reinterpret_cast<const unsigned char*>(hostile.data()), hostile.size()));
}

TEST(KoXMLLimits, HugeNamesAndValuesAreCopiedWhole)
{
    ErrorListScope errors;
    const std::string name(200000, 'n');
    const std::string value(300000, 'v');
    // The same long name and value are used for the element, its attribute and its text, so each
    // of the four copies is checked by its length.
    const std::string text = "<" + name + " " + name + "=\"" + value + "\">" + value + "</" + name + ">";
    KoXML xml;
    ASSERT_EQ(0, xml.parse(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    const KoXMLNode* root = xml.getRoot();
    EXPECT_EQ(name.size(), root->nameLength);
    EXPECT_EQ(value.size(), root->valueLength);
    ASSERT_EQ(1u, root->attributeCount());
    EXPECT_EQ(name.size(), root->attributes[0]->nameLength);
    EXPECT_EQ(value.size(), root->attributes[0]->valueLength);
}

// Every cut of a valid document fails cleanly (2705 and no tree), except
// the whole one and cuts in the trailing blanks.
TEST(KoXMLLimits, EveryTruncationFails)
{
    // The sample has a mark, a declaration, a comment, entities, a prefixed attribute and a
    // two-byte character, so the cuts fall inside each of these forms.
    const std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<t a=\"&amp;1\" b:c=\"2\">\n"
        "  <k>&#x41;\xc3\xa9</k>\n  <l></l>\n</t>\n";
    // Index just behind the last closing tag. Only the final line feed follows, so in the loop n
    // reaches this value once, for the document without its line feed.
    const size_t whole = text.rfind('>') + 1;
    for (size_t n = 0; n < text.size(); ++n) {
        // Both objects are made anew for each cut, so an error record or tree of one cut can't
        // satisfy the checks of the next.
        ErrorListScope errors;
        KoXML xml;
        const int rc = xml.parse(reinterpret_cast<const unsigned char*>(text.data()), n);
        if (n >= whole) {
            EXPECT_EQ(0, rc) << n;
            continue;
        }
        EXPECT_EQ(1, rc) << n;
        EXPECT_EQ(nullptr, xml.getRoot()) << n;
        EXPECT_GT(errors.count(), 0u) << n;
    }
}

// The reader on the description files it is meant for, from a file.
class KoXMLFile : public TempDirTest {};

TEST_F(KoXMLFile, ReadsAFileByItsWideAndNarrowNames)
{
    ErrorListScope errors;
    const std::string path = dir + "/desc.xml";
    // Each position in the expected tree can be counted from this text: 38 characters of
    // declaration and a line feed put the table at 39, its 16-character tag, a line feed and two
    // blanks put the first column at 58.
    writeText(path, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<table name=\"T\">\n"
                    "  <column name=\"A\" type=\"INTEGER\"></column>\n  <column name=\"B\">\"x\"</column>\n</table>\n");
    KoXML wide;
    // The vector owns the wide name and has to live until init returns.
    std::vector<KoWChar> name = utf16(path);
    ASSERT_EQ(0, wide.init(name.data())) << errors.lastText();
    EXPECT_EQ("table@39[name=T](column@58[name=A,type=INTEGER],column@102[name=B]=\"x\")", render(wide.getRoot()));
    KoXML narrowName;
    // 106 tells init the code page of the narrow name, here UTF-8. Both ways must give the same
    // tree.
    ASSERT_EQ(0, narrowName.init(path.c_str(), 106)) << errors.lastText();
    EXPECT_EQ(render(wide.getRoot()), render(narrowName.getRoot()));
}

TEST_F(KoXMLFile, MissingFileFails)
{
    ErrorListScope errors;
    KoXML xml;
    std::vector<KoWChar> name = utf16(dir + "/none.xml");
    EXPECT_EQ(1, xml.init(name.data()));
    EXPECT_GT(errors.count(), 0u);
    EXPECT_EQ(nullptr, xml.getRoot());
    // The cast selects the form of init that takes a wide name; a null name is refused with 1.
    EXPECT_EQ(1, xml.init(static_cast<const KoWChar*>(nullptr)));
}

TEST(KoXMLIteration, FirstAndNextVisitEachOnce)
{
    ErrorListScope errors;
    const char text[] = "<r a=\"1\" b=\"2\"><x></x><y></y><z></z></r>";
    KoXML xml;
    // The size leaves out the array's terminator, which is not part of the document.
    ASSERT_EQ(0, xml.parse(reinterpret_cast<const unsigned char*>(text), sizeof text - 1));
    const KoXMLNode* root = xml.getRoot();
    // A start value outside the list shows that the First calls set the cursor and don't read it.
    KoSize it = 99;
    std::string seen;
    for (KoXMLNode* c = root->getFirstChildNode(it); c != nullptr; c = root->getNextChildNode(it)) {
        seen += narrow(c->name, c->nameLength);
        EXPECT_EQ(root, c->parent);
    }
    for (KoXMLAttribute* a = root->getFirstAttribute(it); a != nullptr; a = root->getNextAttribute(it))
        seen += narrow(a->name, a->nameLength);
    // Children and attributes come in document order.
    EXPECT_EQ("xyzab", seen);
    // With three children, a cursor of 3 is already beyond the last index, so the answer is null
    // and not a read outside the list.
    EXPECT_EQ(nullptr, root->getNextChildNode(it = 3));
}

}  // namespace
