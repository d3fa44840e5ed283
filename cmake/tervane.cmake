# tervane_library(NAME DIR DEPS...): one static library from every source of a folder.
# Sources are collected by glob so that adding a module needs no edit here.
function(tervane_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# tervane_tests(FOLDER DEPS...): one GoogleTest executable for tests/FOLDER.
function(tervane_tests folder)
  string(REPLACE "/" "_" exe "${folder}_tests")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Test code is compiled unoptimised: most of the build's time goes into test files, and
  # their speed matters little (the libraries under test keep the full optimisation).
  target_compile_options(${exe} PRIVATE -O0)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# tervane_grammar(TARGET GRAMMAR): generates the parse tables of a grammar file at build time
# and compiles them into TARGET. The tables land in the build tree as <stem>_tables.cpp and
# <stem>_tables.h (<stem> is the grammar file's name without its extension); the header
# declares `extern const grammar_tables <name>_tables;` for the grammar's %grammar name.
# A conflict the grammar does not expect fails the build.
function(tervane_grammar target grammar)
  get_filename_component(grammar ${grammar} ABSOLUTE)
  get_filename_component(stem ${grammar} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/grammars)
  set(src ${dir}/${stem}_tables.cpp)
  set(hdr ${dir}/${stem}_tables.h)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${src} ${hdr}
                     COMMAND lrtables ${grammar} ${src} ${hdr}
                     DEPENDS lrtables ${grammar}
                     COMMENT "Generating parse tables from ${stem}"
                     VERBATIM)
  target_sources(${target} PRIVATE ${src} ${hdr})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
