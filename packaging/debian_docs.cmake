# Run by CPack once the files of the Debian package are staged, before it
# packs them. The commands, already stripped, lose the .comment and .note
# sections as well, as dh_strip does; the manual pages are compressed with
# gzip -9n, as Debian ships them (no name and no time stamp inside, so that
# the same pages give the same bytes); and the copyright and the changelog
# are added to the package's documentation directory, and lintian's
# overrides where the build has any.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
find_program(GZIP gzip REQUIRED)

function(compress file)
  execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endfunction()

file(GLOB commands "${root}/${CPACK_VERIDER_BINDIR}/*")
foreach(command IN LISTS commands)
  execute_process(COMMAND "${CPACK_VERIDER_STRIP}" --remove-section=.comment --remove-section=.note "${command}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip could not shorten ${command}")
  endif()
endforeach()

file(GLOB pages "${root}/${CPACK_VERIDER_MANDIR}/man1/*.1")
if(NOT pages)
  message(FATAL_ERROR "no manual pages staged in ${root}/${CPACK_VERIDER_MANDIR}/man1")
endif()
foreach(page IN LISTS pages)
  compress("${page}")
endforeach()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(COPY "${CPACK_VERIDER_PACKAGING_DIR}/copyright" "${CPACK_VERIDER_PACKAGING_DIR}/changelog"
     DESTINATION "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
compress("${doc}/changelog")

if(CPACK_VERIDER_LINTIAN_OVERRIDES)
  set(overrides "${root}/share/lintian/overrides")
  file(COPY "${CPACK_VERIDER_LINTIAN_OVERRIDES}" DESTINATION "${overrides}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  get_filename_component(copied "${CPACK_VERIDER_LINTIAN_OVERRIDES}" NAME)
  file(RENAME "${overrides}/${copied}" "${overrides}/${CPACK_PACKAGE_NAME}")
endif()
