# The bulk data-file reader with the description reader and the log lines.
set(fuzz_bulkreader_sources ${KO_ROOT}/odbc/bulk/loadfile.cpp ${KO_ROOT}/odbc/bulk/loadread.cpp ${KO_ROOT}/odbc/bulk/bulkfiles.cpp
    ${KO_ROOT}/odbc/bulk/bulklog.cpp ${KO_ROOT}/odbc/bulk/koxml.cpp ${KO_ROOT}/odbc/bulk/xmltext.cpp)
# The description reader takes a connection (always null here) whose type
# information lives above the archive.
set_source_files_properties(${KO_ROOT}/odbc/bulk/loadfile.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
