# The XML reader of the bulk files.
set(fuzz_koxml_sources ${KO_ROOT}/odbc/bulk/koxml.cpp ${KO_ROOT}/odbc/bulk/xmltext.cpp)
