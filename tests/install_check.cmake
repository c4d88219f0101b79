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
foreach(installed bin/sidecarve bin/sidebind share/man/man1/sidecarve.1.gz share/man/man1/sidebind.1.gz
                  share/man/man5/sidefiles.5.gz share/doc/sidecarve-sidebind/copyright
                  share/doc/sidecarve-sidebind/changelog.gz share/doc/sidecarve-sidebind/README.md)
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

# The manual pages must format without a warning where groff is at hand,
# and, as man shows them at 70 to 100 columns where man is, break no label
# (such as [CREATED]) over two lines with a hyphen (U+2010).
find_program(GROFF groff)
if(GROFF)
  foreach(page sidecarve.1 sidebind.1 sidefiles.5)
    execute_process(COMMAND "${GROFF}" -t -man -Tutf8 -ww -z "${BUILD_DIR}/man/${page}"
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${page} does not format cleanly:\n${warnings}")
    endif()
  endforeach()
endif()
find_program(MAN man)
if(MAN)
  foreach(page man1/sidecarve.1.gz man1/sidebind.1.gz man5/sidefiles.5.gz)
    foreach(width 70 80 100)
      execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=${width} MANPAGER=cat LC_ALL=C.UTF-8
                              "${MAN}" -l "${prefix}/share/man/${page}"
                      OUTPUT_VARIABLE text ERROR_QUIET)
      string(REGEX MATCH "\\[[A-Z0-9 ?]*‐\n" broken "${text}")
      if(broken)
        message(FATAL_ERROR "${page} at ${width} columns breaks a label over two lines: ${broken}")
      endif()
    endforeach()
  endforeach()
endif()
file(REMOVE_RECURSE "${WORKDIR}")
