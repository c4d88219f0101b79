# Installs into a scratch prefix and runs the installed programs on the
# sample image: split, merge back, same bytes. Checks the manual pages too.
set(prefix "${WORKDIR}/prefix")
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(installed bin/sidecarve bin/sidebind share/man/man1/sidecarve.1 share/man/man1/sidebind.1)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()

# The installed programs do the main job: split the sample and merge it back.
execute_process(COMMAND "${CMAKE_COMMAND}"
                        -DSIDECARVE=${prefix}/bin/sidecarve -DSIDEBIND=${prefix}/bin/sidebind
                        -DSAMPLE=${SAMPLE} -DWORKDIR=${WORKDIR}/run
                        -P "${CMAKE_CURRENT_LIST_DIR}/../samples/run_sample.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE console)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed programs failed on the sample:\n${console}")
endif()

# The manual pages must format without a warning, where groff is at hand.
find_program(GROFF groff)
if(GROFF)
  foreach(page sidecarve sidebind)
    execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${prefix}/share/man/man1/${page}.1"
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${page}.1 does not format cleanly:\n${warnings}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${WORKDIR}")
