# The response decoder sits above the core; the diagnostics it posts through
# are in the archive.
set(fuzz_wire_sources ${KO_ROOT}/service/cloudwire.cpp ${KO_ROOT}/service/cloudreader.cpp
    ${KO_ROOT}/service/clouderror.cpp ${KO_ROOT}/service/cloudresponse.cpp)
