# The HTTP client, the image codecs and the console's line editor open their
# libraries the first time they are needed (runtime/platform/posix/
# shared_library.h) instead of linking them: a run that uses none of them
# starts without loading them and the dozens of libraries they pull in.
# The code is compiled against the libraries' headers, and told the exact
# file name (the soname) of the library the build found, so that it opens
# the same version its headers describe.
#
# vel_open_when_needed(TARGET MACRO SOURCE): TARGET is the imported target
# find_package or pkg_check_modules made; SOURCE is compiled with MACRO
# defined as the library's soname in quotes, and velcore with the target's
# include directories and definitions, but nothing is linked.
function(vel_open_when_needed target macro source)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(files ${target} INTERFACE_LINK_LIBRARIES)
    set(file "")
    foreach(f IN LISTS files)
      if(IS_ABSOLUTE "${f}" AND EXISTS "${f}")
        set(file ${f})
        break()
      endif()
    endforeach()
  else()
    get_target_property(file ${target} LOCATION)
  endif()
  if(NOT file OR NOT EXISTS "${file}")
    message(FATAL_ERROR "No library file found for ${target}")
  endif()
  get_filename_component(real "${file}" REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "Cannot read the soname of ${real} (for ${target}) with '${CMAKE_OBJDUMP} -p'")
  endif()
  set(soname ${CMAKE_MATCH_1})
  message(STATUS "${target}: opened when needed as ${soname}")
  # For the test that runs with stand-ins of these libraries.
  set_property(GLOBAL APPEND PROPERTY VEL_OPENED_WHEN_NEEDED ${soname})
  target_include_directories(velcore PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(velcore PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(velcore PRIVATE $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_OPTIONS>)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/${source} APPEND PROPERTY COMPILE_DEFINITIONS "${macro}=\"${soname}\"")
endfunction()
