# tervane_library(NAME DIR DEPS...): one static library from every source of a folder.
# Sources are collected by glob so that adding a module needs no edit here.
# A folder whose modules have not been written yet is an interface library, so that the
# folders above it can name it already. A file main.cpp is a program's entry, never part of the
# library.
function(tervane_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# tervane_tests(FOLDER [SHARDS n | EACH COSTS table] DEPS...): one GoogleTest executable for
# tests/FOLDER. It runs as a few shards (4 unless SHARDS says), each one process over its share
# of the tests, rather than one process per test: start-up of a sanitized process costs more
# than most tests.
# EACH makes every test of the executable a test of its own, found in the executable once it is
# built, for tests that each take far longer than a process takes to start (the whole runs of
# the program). The test runner then fills every core as it frees and starts the costliest
# first, by the seconds the table gives each test (tests/program/costs.tsv says how the table
# is made); a test the table does not know yet is started among the first, so that a long new
# test never runs alone at the end.
function(tervane_tests folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EACH" "SHARDS;COSTS" "")
  set(shards 4)
  if(arg_SHARDS)
    set(shards ${arg_SHARDS})
  endif()
  string(REPLACE "/" "_" exe "${folder}_tests")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Test code is compiled unoptimised: most of the build's time goes into test files, and
  # their speed matters little (the libraries under test keep the full optimisation).
  target_compile_options(${exe} PRIVATE -O0)
  if(arg_EACH)
    tervane_each_test(${exe} ${arg_COSTS})
    return()
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${exe}_${i} COMMAND ${exe} --gtest_brief=1)
    set_tests_properties(${exe}_${i} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# tervane_each_test(EXE COSTS): every test of EXE a test of the runner's, named
# "EXE:Suite.Test", with the cost the table COSTS gives it (lines "seconds<TAB>Suite.Test";
# lines starting with # are comments).
function(tervane_each_test exe costs)
  # Listing the tests starts the executable, which under the sanitizers on a busy machine
  # takes far longer than the module's default of five seconds.
  gtest_discover_tests(${exe} TEST_PREFIX "${exe}:" NO_PRETTY_VALUES EXTRA_ARGS --gtest_brief=1
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen COST 100000)
  # The costs are set after the tests are listed: the runner reads this file after the list's.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${costs})
  file(STRINGS ${costs} rows REGEX "^[0-9]")
  set(lines "")
  foreach(row IN LISTS rows)
    if(row MATCHES "^([0-9.]+)\t+(.+)$")
      string(APPEND lines "set_tests_properties([==[${exe}:${CMAKE_MATCH_2}]==] PROPERTIES COST ${CMAKE_MATCH_1})\n")
    endif()
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${exe}_costs.cmake)
  file(WRITE ${out} "${lines}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${out})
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
