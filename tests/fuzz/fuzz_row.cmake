set(fuzz_row_sources ${KO_ROOT}/service/cloudwire.cpp ${KO_ROOT}/service/cloudreader.cpp
    ${KO_ROOT}/service/clouderror.cpp ${KO_ROOT}/service/cloudrow.cpp ${KO_ROOT}/service/cloudutf8.cpp
    ${KO_ROOT}/service/cloudanswer.cpp)
