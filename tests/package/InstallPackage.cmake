# cmake -DBUILD_DIR=<build> -DSCRATCH=<dir> -DVALIDATE=<desktop-file-validate> -DVERSION=<x.y.z>
#       -DLIBDIR=<lib folder under the prefix> -P this
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/root)
run(cpack -G DEB -B ${SCRATCH}/package --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB debs ${SCRATCH}/package/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${debs}")
endif()
run(dpkg-deb --field ${debs} Depends)
if(NOT out MATCHES "libc6" OR NOT out MATCHES "libqt6")
  message(FATAL_ERROR "the package does not depend on Debian's libraries: ${out}")
endif()
run(dpkg-deb -x ${debs} ${SCRATCH}/root)

set(root ${SCRATCH}/root/usr)
foreach(file bin/vell bin/Mervo ${LIBDIR}/libvell32.so.0 ${LIBDIR}/libnarv.so.0
             include/vell32/vell32.h include/narv/narv.h include/mervo/status_codes.h
             share/applications/org.mervo.TableRecovery.desktop share/man/man1/vell.1 share/man/man1/Mervo.1
             share/icons/hicolor/48x48/apps/org.mervo.TableRecovery.png
             share/icons/hicolor/256x256/apps/org.mervo.TableRecovery.png
             share/locale/ja/LC_MESSAGES/vell.mo)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "the package has no ${file}")
  endif()
endforeach()
run(${VALIDATE} ${root}/share/applications/org.mervo.TableRecovery.desktop)

# The installed programs find their libraries beside them, not in the build folder.
run(${root}/bin/vell --version)
if(NOT out MATCHES "${VERSION}")
  message(FATAL_ERROR "vell --version says: ${out}")
endif()
# ... and their messages beside them: the installed vell speaks Japanese in a Japanese locale.
if(EXISTS ${LOCALES}/ja_JP.UTF-8)
  run(${CMAKE_COMMAND} -E env LOCPATH=${LOCALES} LANG=ja_JP.UTF-8 ${root}/bin/vell --help)
  if(NOT out MATCHES "終了ステータス")
    message(FATAL_ERROR "the installed vell does not find its Japanese messages:\n${out}")
  endif()
endif()
run(${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${root}/bin/Mervo --version)
if(NOT out MATCHES "${VERSION}")
  message(FATAL_ERROR "Mervo --version says: ${out}")
endif()
run(ldd ${root}/bin/Mervo)
if(out MATCHES "${BUILD_DIR}/bin/lib" OR NOT out MATCHES "${SCRATCH}/root/usr/bin/../${LIBDIR}/libvell32.so.0")
  message(FATAL_ERROR "the installed Mervo does not take the installed libraries:\n${out}")
endif()
