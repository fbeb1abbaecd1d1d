// Libraries bound by name at run time: the function tables, the object that
// opens one library and resolves one table (CallMapper), and the base of every
// binding (UtlLibCallMapper) with the process-wide cache.
#pragma once

#include <cstdint>

#include "core/koobject.h"

// One row of a function table.
struct KoDLLFunctions {
    const char* name;
    std::uint64_t slot;
    std::uint64_t flags;
};

// Row flags.
enum : std::uint64_t {
    KO_FN_OPENSSL_102 = 0x1,
    KO_FN_OPENSSL_111 = 0x2,
    KO_FN_OPENSSL_30 = 0x4,
    KO_FN_CURL = 0x10,
    KO_FN_CURL_OPTIONAL = 0x20,
    KO_FN_KEEP_SLOT = 0x40,    // a missing symbol leaves the slot as it is
    KO_FN_MAY_BE_MISSING = 0x100,
    KO_FN_GENERAL_MASK = 0x80  // no row has it: nothing is required
};

// One table: a row is required when mask is 0 or shares a bit with the
// row's flags, unless the row may be missing.
struct KoFunctionList {
    const KoDLLFunctions* entries;
    std::uint64_t count;
    std::uint64_t mask;
};

bool koRowRequired(const KoDLLFunctions& row, std::uint64_t mask);

// One opened library resolved against one function list.
class CallMapper : public KoObject {
public:
    CallMapper() = default;
    CallMapper(const CallMapper&) = delete;
    CallMapper& operator=(const CallMapper&) = delete;
    ~CallMapper() override;

    // 1 when a library is already open here or the name is too long.
    int setDLLName(const char* name);
    // Opens the library (unless a handle is set) and resolves every row.
    int initialize();
    int setDLLEntryPoint(const KoDLLFunctions* row, std::uint64_t mask);
    // The part after the last '/'.
    const char* getFileNamePart();
    void* getSlot(std::uint64_t i) const;

    void** slots = nullptr;
    void* handle = nullptr;
    const KoFunctionList* functionList = nullptr;
    int bound = 0;
    int initialised = 0;
    char libName[1025] = {};
    const char* fileNamePart = nullptr;
    int leakDetection = 0;
    // Why the library could not be opened (the loader's text), else empty.
    char loadError[256] = {};
};

// Base of every binding.  Order: setLibName + functionList, initialize,
// initSharedLib, then the wrappers.
class UtlLibCallMapper : public KoObject {
public:
    UtlLibCallMapper() = default;
    UtlLibCallMapper(const UtlLibCallMapper&) = delete;
    UtlLibCallMapper& operator=(const UtlLibCallMapper&) = delete;
    ~UtlLibCallMapper() override;

    virtual int initEx() { return 0; }

    // Heap copy of the name (the previous one freed); 1 on memory failure.
    int setLibName(const char* name);
    // Binds the name and list through the cache.
    int initialize();
    // Runs initEx once per shared CallMapper; 0 when it already succeeded.
    int initSharedLib();
    // The function in slot i, null when there is none.
    void* getFunction(std::uint64_t i) const;
    // Takes over another binding's CallMapper, name and list (the other keeps none).
    void takeOver(UtlLibCallMapper& other);
    const char* getFileNamePart();

    CallMapper* callMapper = nullptr;
    char* libName = nullptr;
    const char* fileNamePart = nullptr;
    const KoFunctionList* functionList = nullptr;
    // After a failed initialize: why the library could not be opened (the
    // loader's text), empty when it opened and failed otherwise.
    char loadError[256] = {};
};

// Opens a library for binding.  A name without '/' is never taken from the
// working directory nor through an empty or relative LD_LIBRARY_PATH entry.
// Null when not found (nothing posted); reason (when given) then gets the
// loader's text of the last attempt.
void* koOpenBoundLibrary(const char* name, char* reason = nullptr, unsigned long reasonSize = 0);

// Number of CallMapper objects in the process-wide cache (for tests).
unsigned long koCallMapperCacheCount();
// Looks name up in the cached libraries, starting at *index and wrapping
// round; the library's index goes back in *index.  Null when none has it.
// The caller holds CallMapperLock.
void* koFindCachedSymbol(const char* name, unsigned long* index);
// A symbol of a bound library that its table does not list, looked up in the
// library's handle wherever it is kept (a binding that borrowed it keeps
// none); null when none.
void* koBoundSymbol(const UtlLibCallMapper* binding, const char* name);

class KoCriticalSection;
extern KoCriticalSection CallMapperLock;

// The function tables.
// Slots of cipherFunctions.
enum : unsigned {
    CIPHER_ERR_get_error = 0,
    CIPHER_EVP_des_ede_cbc = 1,
    CIPHER_EVP_des_ede3_cbc = 2,
    CIPHER_EVP_aes_128_cbc = 3,
    CIPHER_EVP_aes_192_cbc = 4,
    CIPHER_EVP_aes_256_cbc = 5,
    CIPHER_EVP_CIPHER_CTX_cleanup = 6,
    CIPHER_EVP_CIPHER_CTX_free = 7,
    CIPHER_EVP_CIPHER_CTX_init = 8,
    CIPHER_EVP_CIPHER_CTX_new = 9,
    CIPHER_EVP_CIPHER_CTX_reset = 10,
    CIPHER_EVP_CIPHER_CTX_set_key_length = 11,
    CIPHER_EVP_CIPHER_CTX_set_padding = 12,
    CIPHER_EVP_DecryptInit_ex = 13,
    CIPHER_EVP_DecryptUpdate = 14,
    CIPHER_EVP_EncryptInit_ex = 15,
    CIPHER_EVP_EncryptUpdate = 16,
    CIPHER_EVP_md5 = 17,
    CIPHER_EVP_rc4 = 18,
    CIPHER_EVP_sha1 = 19,
    CIPHER_EVP_sha256 = 20,
    CIPHER_EVP_sha384 = 21,
    CIPHER_EVP_sha512 = 22,
    CIPHER_HMAC_CTX_cleanup = 23,
    CIPHER_HMAC_CTX_reset = 24,
    CIPHER_HMAC_CTX_free = 25,
    CIPHER_HMAC_CTX_init = 26,
    CIPHER_HMAC_CTX_new = 27,
    CIPHER_HMAC_Init_ex = 28,
    CIPHER_HMAC_Final = 29,
    CIPHER_HMAC = 30,
    CIPHER_HMAC_Update = 31,
    CIPHER_MD4 = 32,
    CIPHER_MD5 = 33,
    CIPHER_PEM_read_bio_RSA_PUBKEY = 34,
    CIPHER_PEM_read_bio_RSAPublicKey = 35,
    CIPHER_RAND_bytes = 36,
    CIPHER_RSA_free = 37,
    CIPHER_RSA_verify = 38,
    CIPHER_RSA_private_decrypt = 39,
    CIPHER_RSA_public_encrypt = 40,
    CIPHER_RSA_size = 41,
    CIPHER_EVP_PKEY_new = 42,
    CIPHER_EVP_PKEY_free = 43,
    CIPHER_EVP_PKEY_get_size = 44,
    CIPHER_EVP_PKEY_CTX_new = 45,
    CIPHER_EVP_PKEY_CTX_free = 46,
    CIPHER_EVP_PKEY_encrypt_init = 47,
    CIPHER_EVP_PKEY_encrypt = 48,
    CIPHER_EVP_PKEY_decrypt_init = 49,
    CIPHER_EVP_PKEY_decrypt = 50,
    CIPHER_EVP_PKEY_sign_init = 51,
    CIPHER_EVP_PKEY_sign = 52,
    CIPHER_EVP_PKEY_verify_init = 53,
    CIPHER_EVP_PKEY_verify = 54,
    CIPHER_EVP_DigestSignInit = 55,
    CIPHER_EVP_DigestSign = 56,
    CIPHER_EVP_DigestVerifyInit = 57,
    CIPHER_EVP_DigestVerify = 58,
    CIPHER_EVP_PKEY_CTX_set_rsa_padding = 59,
    CIPHER_d2i_PUBKEY = 60,
    CIPHER_PEM_read_bio_PUBKEY = 61,
    CIPHER_SHA1 = 62,
    CIPHER_SHA256 = 63,
    CIPHER_SHA256_Init = 64,
    CIPHER_SHA256_Update = 65,
    CIPHER_SHA256_Final = 66,
    CIPHER_SHA384 = 67,
    CIPHER_SHA512 = 68,
    CIPHER_SHA512_Final = 69,
    CIPHER_SHA512_Init = 70,
    CIPHER_SHA512_Update = 71,
    CIPHER_EVP_MD_CTX_new = 72,
    CIPHER_EVP_MD_CTX_free = 73,
    CIPHER_EVP_DigestInit_ex = 74,
    CIPHER_EVP_DigestUpdate = 75,
    CIPHER_EVP_DigestFinal_ex = 76,
    CIPHER_EVP_Digest = 77,
    CIPHER_EVP_MAC_fetch = 78,
    CIPHER_EVP_MAC_CTX_new = 79,
    CIPHER_EVP_MAC_CTX_free = 80,
    CIPHER_EVP_MAC_init = 81,
    CIPHER_EVP_MAC_update = 82,
    CIPHER_EVP_MAC_final = 83,
    CIPHER_EVP_MAC_CTX_get_mac_size = 84,
    CIPHER_EVP_MAC_free = 85,
    CIPHER_COUNT = 86
};
extern const KoDLLFunctions cipherFunctions[86];
// Slots of cryptoFunctions.
enum : unsigned {
    CRYPTO_ASN1_STRING_data = 0,
    CRYPTO_ASN1_STRING_get0_data = 1,
    CRYPTO_ASN1_STRING_length = 2,
    CRYPTO_BIO_ctrl = 3,
    CRYPTO_PKCS12_free = 4,
    CRYPTO_BIO_free = 5,
    CRYPTO_BIO_new = 6,
    CRYPTO_BIO_set = 7,
    CRYPTO_BIO_set_callback = 8,
    CRYPTO_BIO_set_callback_arg = 9,
    CRYPTO_BIO_get_callback_arg = 10,
    CRYPTO_BIO_set_init = 11,
    CRYPTO_BIO_s_datagram = 12,
    CRYPTO_BIO_s_file = 13,
    CRYPTO_BIO_read = 14,
    CRYPTO_BIO_gets = 15,
    CRYPTO_BIO_write = 16,
    CRYPTO_BIO_puts = 17,
    CRYPTO_BIO_new_mem_buf = 18,
    CRYPTO_BIO_meth_new = 19,
    CRYPTO_BIO_meth_free = 20,
    CRYPTO_BIO_meth_set_write = 21,
    CRYPTO_BIO_meth_set_read = 22,
    CRYPTO_BIO_meth_set_puts = 23,
    CRYPTO_BIO_meth_set_gets = 24,
    CRYPTO_BIO_meth_set_ctrl = 25,
    CRYPTO_BIO_meth_set_create = 26,
    CRYPTO_BIO_meth_set_destroy = 27,
    CRYPTO_BIO_meth_set_callback_ctrl = 28,
    CRYPTO_CRYPTO_free = 29,
    CRYPTO_d2i_PKCS12_bio = 30,
    CRYPTO_d2i_X509 = 31,
    CRYPTO_d2i_PKCS8PrivateKey_bio = 32,
    CRYPTO_ERR_error_string_n = 33,
    CRYPTO_ERR_clear_error = 34,
    CRYPTO_ERR_get_error = 35,
    CRYPTO_ERR_peek_error = 36,
    CRYPTO_ERR_print_errors_fp = 37,
    CRYPTO_EVP_get_digestbyname = 38,
    CRYPTO_EVP_cleanup = 39,
    CRYPTO_EVP_PKEY_get1_RSA = 40,
    CRYPTO_OBJ_nid2sn = 41,
    CRYPTO_OBJ_obj2nid = 42,
    CRYPTO_OBJ_find_sigid_algs = 43,
    CRYPTO_OBJ_obj2txt = 44,
    CRYPTO_OPENSSL_add_all_algorithms_conf = 45,
    CRYPTO_OPENSSL_init_crypto = 46,
    CRYPTO_PEM_read_bio_PrivateKey = 47,
    CRYPTO_PEM_read_bio_X509_AUX = 48,
    CRYPTO_PEM_read_PrivateKey = 49,
    CRYPTO_PKCS12_parse = 50,
    CRYPTO_RAND_file_name = 51,
    CRYPTO_RAND_load_file = 52,
    CRYPTO_RAND_poll = 53,
    CRYPTO_OPENSSL_sk_num = 54,
    CRYPTO_OPENSSL_sk_value = 55,
    CRYPTO_X509V3_EXT_get = 56,
    CRYPTO_X509_digest = 57,
    CRYPTO_X509_EXTENSION_get_data = 58,
    CRYPTO_X509_EXTENSION_get_object = 59,
    CRYPTO_X509_free = 60,
    CRYPTO_OPENSSL_sk_pop_free = 61,
    CRYPTO_OSSL_PROVIDER_load = 62,
    CRYPTO_OSSL_LIB_CTX_load_config = 63,
    CRYPTO_OSSL_PROVIDER_set_default_search_path = 64,
    CRYPTO_EVP_set_default_properties = 65,
    CRYPTO_EVP_MD_fetch = 66,
    CRYPTO_EVP_MD_get0_provider = 67,
    CRYPTO_OSSL_PROVIDER_get0_name = 68,
    CRYPTO_X509_get_ext = 69,
    CRYPTO_X509_get_ext_count = 70,
    CRYPTO_X509_get_signature_nid = 71,
    CRYPTO_X509_get_subject_name = 72,
    CRYPTO_X509_get_pubkey = 73,
    CRYPTO_X509_NAME_ENTRY_get_data = 74,
    CRYPTO_X509_NAME_get_entry = 75,
    CRYPTO_X509_NAME_get_index_by_NID = 76,
    CRYPTO_X509_new = 77,
    CRYPTO_X509_STORE_add_cert = 78,
    CRYPTO_X509_STORE_free = 79,
    CRYPTO_X509_STORE_new = 80,
    CRYPTO_X509_STORE_set_flags = 81,
    CRYPTO_X509_check_host = 82,
    CRYPTO_ASN1_item_d2i = 83,
    CRYPTO_CRYPTO_set_id_callback = 84,
    CRYPTO_CRYPTO_set_locking_callback = 85,
    CRYPTO_PKCS12_unpack_authsafes = 86,
    CRYPTO_PKCS12_unpack_p7data = 87,
    CRYPTO_PKCS12_unpack_p7encdata = 88,
    CRYPTO_OPENSSL_sk_pop_free_2 = 89,
    CRYPTO_PKCS12_SAFEBAG_free = 90,
    CRYPTO_PKCS7_free = 91,
    CRYPTO_CRYPTO_set_mem_debug = 92,
    CRYPTO_CRYPTO_mem_ctrl = 93,
    CRYPTO_CRYPTO_mem_leaks_cb = 94,
    CRYPTO_OSSL_PARAM_construct_utf8_string = 95,
    CRYPTO_EVP_PKEY_new = 96,
    CRYPTO_EVP_PKEY_free = 97,
    CRYPTO_COUNT = 98
};
extern const KoDLLFunctions cryptoFunctions[98];
// Slots of sslFunctions.
enum : unsigned {
    SSL_OPENSSL_init_ssl = 0,
    SSL_SSL_connect = 1,
    SSL_SSL_CIPHER_get_name = 2,
    SSL_SSL_CTX_check_private_key = 3,
    SSL_SSL_CTX_ctrl = 4,
    SSL_SSL_CTX_free = 5,
    SSL_SSL_CTX_get_cert_store = 6,
    SSL_SSL_CTX_load_verify_locations = 7,
    SSL_SSL_CTX_new = 8,
    SSL_SSL_CTX_set_cert_store = 9,
    SSL_SSL_CTX_set_cipher_list = 10,
    SSL_SSL_CTX_set_default_passwd_cb = 11,
    SSL_SSL_CTX_set_default_passwd_cb_userdata = 12,
    SSL_SSL_CTX_set_default_verify_paths = 13,
    SSL_SSL_CTX_set_options = 14,
    SSL_SSL_CTX_set_verify = 15,
    SSL_SSL_CTX_set_verify_depth = 16,
    SSL_SSL_CTX_use_certificate = 17,
    SSL_SSL_CTX_use_certificate_file = 18,
    SSL_SSL_CTX_use_certificate_chain_file = 19,
    SSL_SSL_CTX_use_PrivateKey = 20,
    SSL_SSL_CTX_use_PrivateKey_file = 21,
    SSL_SSL_free = 22,
    SSL_SSL_get_current_cipher = 23,
    SSL_SSL_get_error = 24,
    SSL_SSL_get_ex_data = 25,
    SSL_SSL_get_peer_certificate = 26,
    SSL_SSL_get1_peer_certificate = 27,
    SSL_SSL_get_rbio = 28,
    SSL_SSL_get_verify_mode = 29,
    SSL_SSL_get_verify_result = 30,
    SSL_SSL_get_version = 31,
    SSL_SSL_library_init = 32,
    SSL_SSL_load_error_strings = 33,
    SSL_SSL_new = 34,
    SSL_SSL_read = 35,
    SSL_SSL_set_bio = 36,
    SSL_SSL_set_ex_data = 37,
    SSL_SSL_set_fd = 38,
    SSL_SSL_shutdown = 39,
    SSL_SSL_write = 40,
    SSL_SSLv2_client_method = 41,
    SSL_SSLv23_client_method = 42,
    SSL_SSLv3_client_method = 43,
    SSL_TLS_client_method = 44,
    SSL_TLSv1_client_method = 45,
    SSL_COUNT = 46
};
extern const KoDLLFunctions sslFunctions[46];
// Slots of curlFunctions.
enum : unsigned {
    CURL_curl_easy_cleanup = 0,
    CURL_curl_easy_duphandle = 1,
    CURL_curl_easy_escape = 2,
    CURL_curl_easy_getinfo = 3,
    CURL_curl_easy_init = 4,
    CURL_curl_easy_pause = 5,
    CURL_curl_easy_perform = 6,
    CURL_curl_easy_recv = 7,
    CURL_curl_easy_reset = 8,
    CURL_curl_easy_send = 9,
    CURL_curl_easy_setopt = 10,
    CURL_curl_easy_strerror = 11,
    CURL_curl_easy_unescape = 12,
    CURL_curl_free = 13,
    CURL_curl_global_cleanup = 14,
    CURL_curl_global_init = 15,
    CURL_curl_global_init_mem = 16,
    CURL_curl_multi_init = 17,
    CURL_curl_multi_add_handle = 18,
    CURL_curl_multi_remove_handle = 19,
    CURL_curl_multi_cleanup = 20,
    CURL_curl_multi_perform = 21,
    CURL_curl_multi_wait = 22,
    CURL_curl_multi_strerror = 23,
    CURL_curl_share_cleanup = 24,
    CURL_curl_share_init = 25,
    CURL_curl_share_setopt = 26,
    CURL_curl_share_strerror = 27,
    CURL_curl_slist_append = 28,
    CURL_curl_slist_free_all = 29,
    CURL_curl_version = 30,
    CURL_curl_version_info = 31,
    CURL_KO_SSL_CTX_get_cert_store = 32,
    CURL_KO_SSL_CTX_load_verify_locations = 33,
    CURL_KO_sk_X509_num = 34,
    CURL_KO_X509_STORE_add_cert = 35,
    CURL_KO_X509_free = 36,
    CURL_KO_EVP_PKEY_free = 37,
    CURL_KO_X509_VERIFY_PARAM_new = 38,
    CURL_KO_X509_VERIFY_PARAM_free = 39,
    CURL_KO_SSL_CTX_set1_param = 40,
    CURL_KO_X509_VERIFY_PARAM_set_hostflags = 41,
    CURL_KO_X509_VERIFY_PARAM_set1_host = 42,
    CURL_KO_SSL_CTX_set_verify = 43,
    CURL_KO_BIO_new = 44,
    CURL_KO_BIO_s_file = 45,
    CURL_KO_BIO_ctrl = 46,
    CURL_KO_d2i_PKCS12_bio = 47,
    CURL_KO_PKCS12_parse = 48,
    CURL_KO_BIO_free = 49,
    CURL_KO_sk_X509_value = 50,
    CURL_KO_ERR_error_string_n = 51,
    CURL_KO_SSL_load_error_strings = 52,
    CURL_KO_ERR_get_error = 53,
    CURL_KO_ERR_peek_error = 54,
    CURL_KO_PEM_read_bio_X509_AUX = 55,
    CURL_KO_D2I_x509 = 56,
    CURL_KO_BIO_new_mem_buf = 57,
    CURL_KO_OSSL_PROVIDER_load = 58,
    CURL_KO_OSSL_LIB_CTX_load_config = 59,
    CURL_KO_OSSL_PROVIDER_set_default_search_path = 60,
    CURL_KO_EVP_set_default_properties = 61,
    CURL_COUNT = 62
};
extern const KoDLLFunctions curlFunctions[62];
// Slots of curlLibFunctions: the system libcurl the service client calls
// (every one there since 7.80, the least version the README names).
enum : unsigned {
    CURLLIB_curl_easy_init = 0,
    CURLLIB_curl_easy_setopt = 1,
    CURLLIB_curl_easy_perform = 2,
    CURLLIB_curl_easy_getinfo = 3,
    CURLLIB_curl_easy_cleanup = 4,
    CURLLIB_curl_easy_strerror = 5,
    CURLLIB_curl_slist_append = 6,
    CURLLIB_curl_slist_free_all = 7,
    CURLLIB_curl_share_init = 8,
    CURLLIB_curl_share_setopt = 9,
    CURLLIB_curl_share_cleanup = 10,
    CURLLIB_curl_version_info = 11,
    CURLLIB_curl_global_init = 12,
    CURLLIB_COUNT = 13
};
extern const KoDLLFunctions curlLibFunctions[13];
// Slots of gssFunctions.
enum : unsigned {
    GSS_gss_import_name = 0,
    GSS_gss_acquire_cred = 1,
    GSS_gss_init_sec_context = 2,
    GSS_gss_delete_sec_context = 3,
    GSS_gss_release_buffer = 4,
    GSS_gss_release_cred = 5,
    GSS_gss_release_name = 6,
    GSS_gss_wrap = 7,
    GSS_gss_unwrap = 8,
    GSS_gss_wrap_size_limit = 9,
    GSS_gss_inquire_sec_context_by_oid = 10,
    GSS_COUNT = 11
};
extern const KoDLLFunctions gssFunctions[11];
// Slots of LDAPFuncArr.
enum : unsigned {
    LDAP_ldap_initialize = 0,
    LDAP_ldap_sasl_bind_s = 1,
    LDAP_ldap_get_values_len = 2,
    LDAP_ldap_count_values_len = 3,
    LDAP_ldap_value_free_len = 4,
    LDAP_ldap_unbind_ext = 5,
    LDAP_ldap_search_ext_s = 6,
    LDAP_ldap_first_entry = 7,
    LDAP_ldap_next_entry = 8,
    LDAP_ldap_err2string = 9,
    LDAP_ldap_first_attribute = 10,
    LDAP_ldap_next_attribute = 11,
    LDAP_ldap_memfree = 12,
    LDAP_ldap_msgfree = 13,
    LDAP_ber_free = 14,
    LDAP_ldap_set_option = 15,
    LDAP_COUNT = 16
};
extern const KoDLLFunctions LDAPFuncArr[16];
extern const KoFunctionList cipherFunctionList;
extern const KoFunctionList cipherFunctionList_3_0;
extern const KoFunctionList* const cipherFunctionLists[2];
extern const KoFunctionList cryptoFunctionList;
extern const KoFunctionList cryptoFunctionList_3_0;
extern const KoFunctionList* const cryptoFunctionLists[2];
extern const KoFunctionList sslFunctionList;
extern const KoFunctionList sslFunctionList_3_0;
extern const KoFunctionList* const sslFunctionLists[2];
extern const KoFunctionList curlFunctionsList;
extern const KoFunctionList curlLibFunctionList;
extern const KoFunctionList gssFunctionList;
