# The whole driver below its exports, and the stand-in in the same process:
# the answer to a statement comes from the fuzzer through the stand-in's
# scripted answers (status, content type, encoding, body).
file(GLOB fuzz_statement_sources CONFIGURE_DEPENDS
     ${KO_ROOT}/odbc/conn/*.cpp ${KO_ROOT}/odbc/bulk/*.cpp ${KO_ROOT}/odbc/stmt/*.cpp ${KO_ROOT}/odbc/stmt/failover/*.cpp
     ${KO_ROOT}/odbc/catalog/*.cpp ${KO_ROOT}/service/*.cpp ${KO_ROOT}/odbc/entry/*.cpp ${KO_ROOT}/tests/standin/*.cpp)
list(REMOVE_ITEM fuzz_statement_sources ${KO_ROOT}/tests/standin/main.cpp)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS SSL Crypto)
find_library(FUZZ_HTTPLIB cpp-httplib REQUIRED)
find_library(FUZZ_ODBCINST odbcinst REQUIRED)
set(fuzz_statement_libraries CURL::libcurl ZLIB::ZLIB SQLite::SQLite3 OpenSSL::SSL ${FUZZ_HTTPLIB} ${FUZZ_ODBCINST})
set(fuzz_statement_includes ${KO_ROOT}/tests/standin)
set(fuzz_statement_definitions CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
