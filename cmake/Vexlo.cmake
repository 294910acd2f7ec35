# The three ways a folder of this project becomes something CMake builds.
#
#   vexlo_library(<name> [SHARED] [SOURCES <files...>] [DEPS <libs...>] [PRIVATE_DEPS <libs...>])
#       One area library. Its sources are the .cpp files of the current folder
#       (not its subfolders) unless SOURCES names them. Static, so that every
#       module that links it keeps its own copy of its globals; SHARED only for
#       the platform layer, whose process-wide state (handle table, clock,
#       message queues, registry connection, class table) must exist once per
#       process. DEPS are public (the library's headers use them), PRIVATE_DEPS
#       are not. Which area may include which is not decided here but by
#       tools/include-rules.txt, which a test checks against every #include.
#
#   vexlo_module(<name> SHARED|PROGRAM [SOURCES <files...>] [LIBS <libs...>]
#                [EXPORTS <symbols...>] [BUILD DEVICE|DESKTOP] [OUTPUT_NAME <n>])
#       A deliverable: a loadable module (an in-process COM server, the
#       device-management library) or a program. As a Windows module does, it
#       shows only what it exports (EXPORTS, plus its resource table), binds
#       every other symbol inside itself, and keeps the static foundation it
#       links private: two modules loaded side by side each have their own
#       copy of the foundation's globals. BUILD selects the device or the
#       desktop build (VEXLO_DEVICE_BUILD / VEXLO_DESKTOP_BUILD, device by
#       default).
#
#   vexlo_test_folder(<name> <libs...>)
#       The GoogleTest program of a test folder, registered with ctest; each of
#       its tests carries the program's name as a label, so that a run can pick
#       whole folders (ctest -L) and a new test in them is picked up unasked.

function(vexlo_library name)
  cmake_parse_arguments(PARSE_ARGV 1 A "SHARED" "" "SOURCES;DEPS;PRIVATE_DEPS")
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexlo_library(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  set(_kind STATIC)
  if(A_SHARED)
    set(_kind SHARED)
  endif()
  if(A_SOURCES)
    set(_src ${A_SOURCES})
  else()
    file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(_src)
    add_library(${name} ${_kind} ${_src})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    # An area of headers only (the seams between deliverables may start so).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
  endif()
endfunction()

function(vexlo_module name)
  cmake_parse_arguments(PARSE_ARGV 1 A "SHARED;PROGRAM" "BUILD;OUTPUT_NAME" "SOURCES;LIBS;EXPORTS")
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexlo_module(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  if(A_SHARED EQUAL A_PROGRAM)
    message(FATAL_ERROR "vexlo_module(${name}): say SHARED or PROGRAM")
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_executable(${name} ${A_SOURCES})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT A_BUILD OR A_BUILD STREQUAL "DEVICE")
    target_compile_definitions(${name} PRIVATE VEXLO_DEVICE_BUILD=1)
  elseif(A_BUILD STREQUAL "DESKTOP")
    target_compile_definitions(${name} PRIVATE VEXLO_DESKTOP_BUILD=1)
  else()
    message(FATAL_ERROR "vexlo_module(${name}): BUILD is DEVICE or DESKTOP")
  endif()
  # Every module carries a resource table (at least its version block);
  # vexlo_embed_resources adds to it.
  set_property(TARGET ${name} PROPERTY VEXLO_RESOURCES_SCHEDULED ON)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _vexlo_write_resource_table [[${name}]])")
  if(A_SHARED)
    # Only the listed entry points (and the resource table the loader reads)
    # leave the module; everything else, the static foundation included, is
    # local to it and bound inside it.
    set(_map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports")
    set(_globals "vexlo_resource_blob;")
    foreach(_s ${A_EXPORTS})
      string(APPEND _globals " ${_s};")
    endforeach()
    file(WRITE "${_map}" "{\n  global: ${_globals}\n  local: *;\n};\n")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${_map}")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${_map}" "LINKER:-Bsymbolic"
                        "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
  else()
    # A program exports nothing to the modules it loads but its resource table.
    target_link_options(${name} PRIVATE "LINKER:--exclude-libs,ALL")
  endif()
endfunction()

function(vexlo_test_folder name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE vx_testsupport ${ARGN})
  if(VEXLO_LEAN)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
