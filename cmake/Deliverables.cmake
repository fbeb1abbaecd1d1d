# The shipped files of one architecture set (nx = 64-bit, ny = 32-bit).
# The driver holds every library of the stack, each whole (exported entry
# points).
set(KO_DRIVER_LIBS "")
foreach(dir IN LISTS KO_LAYERS)
  ko_layer_library(lib ${dir})
  list(APPEND KO_DRIVER_LIBS ${lib})
endforeach()

# HTTP client library: Debian's libcurl, OpenSSL and zlib plus the forwarders.
ko_shared_deliverable(ko_curl_lib FILE_NAME lib${KO_PREFIX}curl28.so
  VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/httpshim/curl28.map
  SOURCES ${PROJECT_SOURCE_DIR}/httpshim/forwarders.c
          ${PROJECT_SOURCE_DIR}/httpshim/version_curl.c
  LIBS -Wl,--no-as-needed CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB -Wl,--as-needed)
ko_shared_deliverable(ko_icu_lib FILE_NAME lib${KO_PREFIX}icu.so
  VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/httpshim/version_only.map
  SOURCES ${PROJECT_SOURCE_DIR}/httpshim/version_icu.c
  LIBS -Wl,--no-as-needed ICU::uc ICU::i18n ICU::data -Wl,--as-needed)
ko_shared_deliverable(ko_openssl_lib FILE_NAME lib${KO_PREFIX}openssl30.so
  VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/httpshim/version_only.map
  SOURCES ${PROJECT_SOURCE_DIR}/httpshim/version_openssl.c
  LIBS -Wl,--no-as-needed OpenSSL::SSL OpenSSL::Crypto -Wl,--as-needed)

# The ODBC driver.  It names the installer library among its needed libraries;
# neither libcurl nor the HTTP client library (which needs libcurl) is among
# them: the driver binds libcurl by name at its first use.
find_library(ODBCINST_LIBRARY odbcinst REQUIRED)
set(KO_DRIVER_LINK_LIBS ko_openssl_lib ko_icu_lib
    OpenSSL::SSL OpenSSL::Crypto ICU::uc ICU::i18n ICU::data ZLIB::ZLIB
    Threads::Threads ${CMAKE_DL_LIBS}
    -Wl,--no-as-needed ${ODBCINST_LIBRARY} -Wl,--as-needed)
ko_shared_deliverable(ko_driver FILE_NAME ${KO_PREFIX}tessa01.so
  VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/odbc/entry/driver.map
  WHOLE ${KO_DRIVER_LIBS}
  LIBS ${KO_DRIVER_LINK_LIBS})
# libcrypto and libstdc++ first among the needed libraries: each binds
# thousands of references to its own symbols, and the loader searches the
# driver's libraries in this order for every one of them.
target_link_options(ko_driver PRIVATE
  LINKER:--push-state,--no-as-needed $<TARGET_FILE:OpenSSL::Crypto> -lstdc++ LINKER:--pop-state)
# Built beside the driver all the same: its client (KoCURL) opens it by name.
add_dependencies(ko_driver ko_curl_lib)

# The call-trace library a driver manager loads: its folder's library whole,
# core and platform below it, its own ICU, the driver manager and installer.
find_library(ODBC_DM_LIBRARY odbc REQUIRED)
ko_shared_deliverable(ko_trace_lib FILE_NAME ${KO_PREFIX}trc28.so
  VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/trace/trace.map
  WHOLE ko_trace
  LIBS ICU::uc ICU::i18n ICU::data Threads::Threads ${CMAKE_DL_LIBS}
       -Wl,--no-as-needed ICU::uc ICU::i18n ICU::data ${ODBC_DM_LIBRARY} ${ODBCINST_LIBRARY} -Wl,--as-needed)

# Library-load test tool: only the platform's loader and stdio.
add_executable(ko_testlib_tool ${PROJECT_SOURCE_DIR}/tools/testlib/testlib.c)
set_target_properties(ko_testlib_tool PROPERTIES OUTPUT_NAME ${KO_PREFIX}testlib)
target_link_libraries(ko_testlib_tool PRIVATE ${CMAKE_DL_LIBS})

# Install directory: lib/ with the libraries, the message catalogue, the defaults file, the CA bundle.
install(TARGETS ko_driver ko_trace_lib ko_curl_lib ko_icu_lib ko_openssl_lib LIBRARY DESTINATION lib)
install(TARGETS ko_testlib_tool RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/messages/tessaDefaults.properties DESTINATION .)
# The CA bundle: the machine's own (Debian's ca-certificates) as it stands at
# install time; the shipped empty file when the machine has none, and then the
# driver verifies against the system's default store.
set(KO_SYSTEM_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "CA bundle copied into the install directory's sslcertificates/sslcertificates.pem")
install(CODE "
  set(bundle \"${KO_SYSTEM_CA_BUNDLE}\")
  if(NOT EXISTS \"\${bundle}\")
    set(bundle \"${PROJECT_SOURCE_DIR}/messages/sslcertificates.pem\")
  endif()
  set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sslcertificates/sslcertificates.pem\")
  message(STATUS \"Installing: \${target} (from \${bundle})\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sslcertificates\")
  file(COPY_FILE \"\${bundle}\" \"\${target}\")
")
# A driver entry and a sample data source for unixODBC's odbcinst, naming
# the directory they are installed into.
install(CODE "
  get_filename_component(KO_INSTALL_DIR \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(KO_DRIVER_FILE ${KO_PREFIX}tessa01.so)
  foreach(ini odbcinst.ini odbc.ini)
    configure_file(\"${PROJECT_SOURCE_DIR}/messages/\${ini}.in\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${ini}\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${ini}\")
  endforeach()")

# Message catalogue, compiled from its gencat source.
find_program(GENCAT_PROGRAM gencat REQUIRED)
set(KO_CATALOGUE ${CMAKE_BINARY_DIR}/${KO_PREFIX}tessa01.mo)
add_custom_command(OUTPUT ${KO_CATALOGUE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KO_CATALOGUE}
  COMMAND ${GENCAT_PROGRAM} ${KO_CATALOGUE} ${PROJECT_SOURCE_DIR}/messages/tessa01.msg
  DEPENDS ${PROJECT_SOURCE_DIR}/messages/tessa01.msg
  COMMENT "Compiling the message catalogue")
add_custom_target(ko_catalogue ALL DEPENDS ${KO_CATALOGUE})
install(FILES ${KO_CATALOGUE} DESTINATION locale/en_US/LC_MESSAGES)
