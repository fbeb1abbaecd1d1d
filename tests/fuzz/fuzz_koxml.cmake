# The XML reader of the bulk files.
set(fuzz_koxml_sources ${KO_ROOT}/bulk/koxml.cpp ${KO_ROOT}/bulk/xmltext.cpp)
