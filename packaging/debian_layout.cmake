# Run by cpack on the Debian package's staging tree, after the install and
# before packing: the parts of Debian's policy that `cmake --install` leaves
# out. Every file made here depends only on the source, so two packings
# give the same bytes.
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# gzip -9n: the best compression, without the file's name and time.
function(compress file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endfunction()

file(GLOB pages ${root}/share/man/man1/*.1)
foreach(page ${pages})
  compress(${page})
endforeach()

# Debian's zsh looks in vendor-completions, not site-functions.
file(MAKE_DIRECTORY ${root}/share/zsh/vendor-completions)
file(RENAME ${root}/share/zsh/site-functions/_pelmora ${root}/share/zsh/vendor-completions/_pelmora)
file(REMOVE_RECURSE ${root}/share/zsh/site-functions)

file(MAKE_DIRECTORY ${doc})
configure_file(${CPACK_PELMORA_PACKAGING_DIR}/copyright.in ${doc}/copyright @ONLY)
configure_file(${CPACK_PELMORA_PACKAGING_DIR}/changelog.in ${doc}/changelog @ONLY)
compress(${doc}/changelog)

set(overrides ${root}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
configure_file(${CPACK_PELMORA_PACKAGING_DIR}/lintian-overrides ${overrides}/${CPACK_PACKAGE_NAME} COPYONLY)
file(CHMOD ${doc}/copyright ${doc}/changelog.gz ${overrides}/${CPACK_PACKAGE_NAME} PERMISSIONS ${readable})
