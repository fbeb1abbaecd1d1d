# Helpers shared by the folder libraries, deliverables and tests.

# One static PIC library per folder, from every source file in it.
function(ko_folder_library name)
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/deliverable_anchor.c)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A shared deliverable: SONAME = file name, RUNPATH $ORIGIN, exports fixed by a version script.
function(ko_shared_deliverable target)
  cmake_parse_arguments(ARG "" "FILE_NAME;VERSION_SCRIPT" "SOURCES;WHOLE;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/deliverable_anchor.c)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${ARG_FILE_NAME}
    NO_SONAME OFF
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN"
    LINK_DEPENDS ${ARG_VERSION_SCRIPT})
  target_link_options(${target} PRIVATE
    -Wl,-soname,${ARG_FILE_NAME}
    -Wl,--version-script=${ARG_VERSION_SCRIPT}
    -Wl,--no-undefined -Wl,--enable-new-dtags -Wl,-z,now -Wl,-z,relro)
  # Whole archives keep every exported entry point; the plain links after them
  # carry the libraries' usage requirements.
  foreach(lib IN LISTS ARG_WHOLE)
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
    add_dependencies(${target} ${lib})
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_WHOLE})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()
