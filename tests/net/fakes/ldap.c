/* An LDAP client library stand-in that records every call as a line of text
   (fake_ldap_log) and answers searches from entries the test adds. */
#pragma GCC visibility push(default)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps a small in-memory directory and a running text log in place of a server. A test resets it,
   adds attribute values and sets result codes; the code under test then initializes, binds,
   searches and walks the entries, and the test compares the log. Searches do not filter: the walk
   visits the whole table whatever the filter says. Result, cursor, name and value-array blocks
   pass through track and untrack, so fake_ldap_live shows what the caller has yet to free. */
#define ENTRIES 8
#define PAIRS 24

struct Berval {
    unsigned long bv_len;
    char* bv_val;
};

struct Pair {
    char attr[32];
    char value[64];
    int length; /* -1: strlen */
};

/* Several pairs with the same attr form one attribute with several values; count says how many
   slots are in use. */
struct Entry {
    struct Pair pairs[PAIRS];
    int count;
};

char fake_ldap_log[8192];
int fake_ldap_live;
/* Result codes: the option that fails (0: none) and with what, and the
   results of initialize, bind and search. */
int fake_ldap_fail_option;
int fake_ldap_option_result;
int fake_ldap_init_result;
int fake_ldap_bind_result;
int fake_ldap_search_result;

static struct Entry entries[ENTRIES];
static int entryCount;
static int sessionTag;

/* The cursor of an attribute walk: next is the index of the pair to look at next. */
struct Ber {
    int entry;
    int next;
};

/* Appends at the end of the log, and snprintf cuts the text off when the log is full. Formats that
   use fewer than three strings get NULL for the rest, which is not read. */
static void logf_(const char* fmt, const char* a, const char* b, const char* c)
{
    size_t used = strlen(fake_ldap_log);
    snprintf(fake_ldap_log + used, sizeof fake_ldap_log - used, fmt, a, b, c);
}

static void* track(void* p)
{
    if (p != NULL)
        __atomic_add_fetch(&fake_ldap_live, 1, __ATOMIC_SEQ_CST);
    return p;
}

static void untrack(void* p)
{
    if (p != NULL) {
        __atomic_sub_fetch(&fake_ldap_live, 1, __ATOMIC_SEQ_CST);
        free(p);
    }
}

/* Clearing the table also sets each entry's count to 0. fake_ldap_live is left alone, so a block
   still unfreed from before goes on counting. */
void fake_ldap_reset(void)
{
    fake_ldap_log[0] = 0;
    fake_ldap_fail_option = 0;
    fake_ldap_option_result = 0;
    fake_ldap_init_result = 0;
    fake_ldap_bind_result = 0;
    fake_ldap_search_result = 0;
    memset(entries, 0, sizeof entries);
    entryCount = 0;
}

/* Adds a value of attr to entry (entries are created in order). */
void fake_ldap_add(int entry, const char* attr, const char* value, int length)
{
    if (entry >= ENTRIES)
        return;
    /* Adding to entry 2 first makes three entries exist, and the walk then visits 0 and 1 without
       attributes. */
    if (entry >= entryCount)
        entryCount = entry + 1;
    struct Entry* e = &entries[entry];
    if (e->count >= PAIRS)
        return;
    /* Longer texts are cut to 31 characters for attr and 63 for value. */
    snprintf(e->pairs[e->count].attr, sizeof e->pairs[e->count].attr, "%s", attr);
    snprintf(e->pairs[e->count].value, sizeof e->pairs[e->count].value, "%s", value);
    e->pairs[e->count].length = length;
    e->count++;
}

int ldap_initialize(void** ld, const char* uri)
{
    logf_("init %s\n", uri, NULL, NULL);
    *ld = fake_ldap_init_result == 0 ? (void*)&sessionTag : NULL;
    return fake_ldap_init_result;
}

int ldap_set_option(void* ld, int option, const void* value)
{
    char number[16];
    char text[300];
    /* The log shows the option in hexadecimal, so option 17 appears as 0x0011. Three options carry
       text; the value of any other must point to an int. */
    snprintf(number, sizeof number, "0x%04x", option);
    if (option == 0x6002 || option == 0x6004 || option == 0x6005)
        snprintf(text, sizeof text, "%s", (const char*)value);
    else
        snprintf(text, sizeof text, "%d", *(const int*)value);
    logf_("set %s %s %s\n", ld == NULL ? "global" : "session", number, text);
    return option == fake_ldap_fail_option ? fake_ldap_option_result : 0;
}

int ldap_sasl_bind_s(void* ld, const char* dn, const char* mech, struct Berval* cred, void** s, void** c, void** out)
{
    char secret[256];
    /* The credential is counted, not terminated, so it is copied and ended with a zero before it
       is logged. At most 255 bytes are kept, and a missing credential logs as empty text. */
    size_t n = cred != NULL && cred->bv_val != NULL ? cred->bv_len : 0;
    if (n > sizeof secret - 1)
        n = sizeof secret - 1;
    memcpy(secret, n != 0 ? cred->bv_val : "", n);
    secret[n] = 0;
    logf_("bind %s %s %s\n", dn != NULL ? dn : "-", mech != NULL ? mech : "simple", secret);
    return fake_ldap_bind_result;
}

int ldap_unbind_ext(void* ld, void** s, void** c)
{
    logf_("unbind%s%s%s\n", "", "", "");
    return 0;
}

/* The buffer is static: the next call overwrites it, and the caller must not free it. */
char* ldap_err2string(int code)
{
    static char text[64];
    snprintf(text, sizeof text, "fake error %d", code);
    return text;
}

int ldap_search_ext_s(void* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
                      void** s, void** c, void* timeout, int sizelimit, void** res)
{
    char names[256] = "*";
    if (attrs != NULL) {
        names[0] = 0;
        /* Each name is followed by a comma, the last one too, so cn and mail log as "cn,mail,".
           Without a list the log shows "*". */
        for (int i = 0; attrs[i] != NULL; ++i) {
            strncat(names, attrs[i], sizeof names - strlen(names) - 2);
            strcat(names, ",");
        }
    }
    char scopeText[16];
    snprintf(scopeText, sizeof scopeText, "%d", scope);
    /* The line holds four texts and logf_ takes three, so it is written in two parts. */
    logf_("search %s %s %s ", base != NULL ? base : "-", scopeText, filter);
    logf_("%s\n", names, NULL, NULL);
    *res = track(malloc(1));
    /* The result block is handed out with a failing code too, so the caller has to free it on
       errors as well. */
    return fake_ldap_search_result;
}

/* Entries are handed out as pointers into the table. */
void* ldap_first_entry(void* ld, void* res)
{
    return entryCount > 0 ? (void*)&entries[0] : NULL;
}

void* ldap_next_entry(void* ld, void* e)
{
    /* Entries lie side by side in the table, so the next one is a step of the pointer, and the
       walk ends at entryCount. */
    struct Entry* next = (struct Entry*)e + 1;
    return next < entries + entryCount ? (void*)next : NULL;
}

int ldap_msgfree(void* res)
{
    untrack(res);
    return 0;
}

/* Returns each attribute name once, at its first pair: cn, member, member, mail gives cn, member,
   mail and then NULL. The name is a copy the caller frees with ldap_memfree. */
static char* nextAttribute(struct Entry* e, struct Ber* ber)
{
    for (; ber->next < e->count; ber->next++) {
        int seen = 0;
        for (int j = 0; j < ber->next; ++j)
            if (strcmp(e->pairs[j].attr, e->pairs[ber->next].attr) == 0)
                seen = 1;
        if (!seen) {
            char* name = track(strdup(e->pairs[ber->next].attr));
            /* Steps past the pair before returning, or the next call would give the same name
               again. */
            ber->next++;
            return name;
        }
    }
    return NULL;
}

/* The cursor is allocated even when the entry has no attributes and NULL comes back, so it needs
   ber_free in that case too. */
char* ldap_first_attribute(void* ld, void* entry, void** berOut)
{
    struct Ber* ber = track(calloc(1, sizeof *ber));
    *berOut = ber;
    return nextAttribute(entry, ber);
}

char* ldap_next_attribute(void* ld, void* entry, void* ber)
{
    return nextAttribute(entry, ber);
}

void ldap_memfree(void* p)
{
    untrack(p);
}

void ber_free(void* ber, int freebuf)
{
    untrack(ber);
}

struct Berval** ldap_get_values_len(void* ld, void* entry, const char* attr)
{
    struct Entry* e = entry;
    /* One slot more than PAIRS keeps the array ended by NULL even if all pairs match. An attribute
       that is absent gives an empty array, not NULL. */
    struct Berval** v = track(calloc(PAIRS + 1, sizeof *v));
    int n = 0;
    for (int i = 0; i < e->count; ++i)
        if (strcmp(e->pairs[i].attr, attr) == 0) {
            struct Berval* b = calloc(1, sizeof *b);
            /* Points into the table instead of copying, so the bytes last until the next reset or
               change there. */
            b->bv_val = e->pairs[i].value;
            b->bv_len = e->pairs[i].length < 0 ? strlen(e->pairs[i].value) : (unsigned long)e->pairs[i].length;
            v[n++] = b;
        }
    return v;
}

int ldap_count_values_len(struct Berval** v)
{
    int n = 0;
    while (v != NULL && v[n] != NULL)
        ++n;
    return n;
}

/* Frees the structures and the array but not the values, which belong to the table. The array
   alone was tracked, so the live count drops by one. */
void ldap_value_free_len(struct Berval** v)
{
    for (int i = 0; v != NULL && v[i] != NULL; ++i)
        free(v[i]);
    untrack(v);
}
