# Takes the compiler and linker flags Debian builds its packages with from
# dpkg-buildflags, every hardening feature on, and applies them to what is
# built from here on. The build type's own optimisation stays; Debian's -O2
# and -g come first and are overridden by it where they differ.
find_program(SIDES_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${SIDES_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(kind STREQUAL "LDFLAGS")
    add_link_options(${flags})
  else()
    add_compile_options(${flags})
  endif()
endforeach()
# Position-independent executables, as the hardening asks.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
