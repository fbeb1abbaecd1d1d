# The bulk data-file reader with the description reader and the log lines.
set(fuzz_bulkreader_sources ${KO_ROOT}/bulk/loadfile.cpp ${KO_ROOT}/bulk/loadread.cpp ${KO_ROOT}/bulk/bulkfiles.cpp
    ${KO_ROOT}/bulk/bulklog.cpp ${KO_ROOT}/bulk/koxml.cpp ${KO_ROOT}/bulk/xmltext.cpp)
# The description reader takes a connection (always null here) whose type
# information lives above the archive.
set_source_files_properties(${KO_ROOT}/bulk/loadfile.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
