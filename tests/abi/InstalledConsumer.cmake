# cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -DCC=<cc> -DFLAGS=<flags> -DSOURCE=<c file> -P this
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
include(GNUInstallDirs)
set(libdir ${PREFIX}/${CMAKE_INSTALL_LIBDIR})
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CC} -std=c99 -Wall -Werror ${flags} -I${PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}
                        ${SOURCE} -L${libdir} -lvell32 -lnarv -Wl,-rpath,${libdir} -o ${PREFIX}/consumer
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the consumer does not build from the installed headers and libraries")
endif()
execute_process(COMMAND ${PREFIX}/consumer RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the consumer built from the installed files fails: ${failed}")
endif()
