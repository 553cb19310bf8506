# The installer refuses a package it cannot check, so a package location without a valid
# SHA-256 digest is caught when the build is configured: an error for a release build
# (VELMORAN_INSTALLER_RELEASE), a warning for a development build.
function(velmoran_check_package_digests)
  set(missing "")
  foreach(part ADOBE OFX RUNTIME WORKER GPU1 GPU2)
    set(url "${VELMORAN_INSTALLER_${part}_URL}")
    set(digest "${VELMORAN_INSTALLER_${part}_SHA256}")
    string(LENGTH "${digest}" digest_length)
    if(NOT url STREQUAL "" AND (NOT digest MATCHES "^[0-9A-Fa-f]+$" OR NOT digest_length EQUAL 64))
      list(APPEND missing ${part})
      set(text "Installer: the ${part} package (${url}) has no valid SHA-256 digest in "
               "VELMORAN_INSTALLER_${part}_SHA256, so this installer refuses to install it "
               "(installer/README.md says how a release sets the digests).")
      if(VELMORAN_INSTALLER_RELEASE)
        message(SEND_ERROR ${text})
      else()
        message(WARNING ${text})
      endif()
    endif()
  endforeach()
  if(missing AND VELMORAN_INSTALLER_RELEASE)
    list(JOIN missing ", " parts)
    message(FATAL_ERROR "Installer release build: every package with a location needs its digest (missing: ${parts}).")
  endif()
endfunction()
