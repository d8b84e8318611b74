# klemmo_library(NAME DIR [DEPS...])
# One library per folder: every .cpp in DIR belongs to it, so a new unit needs no edit here.
# A folder without sources yet gives an interface library, so dependants link either way.
function(klemmo_library name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARGN)
      target_link_libraries(${name} PUBLIC ${ARGN})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
  endif()
endfunction()

# klemmo_test(NAME DIR [DEPS...]): one GoogleTest program per test folder.
function(klemmo_test name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARGN} klemmo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST
    # Listing the tests starts the program (under the sanitizers, too) when
    # ctest runs; on a machine busy with other work that may take far longer
    # than the default of 5 s by the clock.
    DISCOVERY_TIMEOUT 300
    # Parameterized tests name their cases themselves: the ctest name is the
    # test's own, without the printed parameter value.
    NO_PRETTY_VALUES
    # One variable only: a list here would be split into separate properties.
    # The source and build folders reach the tests as compile definitions.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
