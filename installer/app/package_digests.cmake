# The installer refuses a package it cannot check, so a package location without a valid
# SHA-256 digest is caught: a release build (VELMORAN_INSTALLER_RELEASE) fails when it is
# configured; a development build gets the texts in `warnings_var`, which the installer's build
# prints when the installer itself is built (a build of other targets has nothing to warn of).
function(velmoran_check_package_digests warnings_var)
  set(missing "")
  set(warnings "")
  foreach(part ADOBE OFX RUNTIME WORKER GPU1 GPU2)
    set(url "${VELMORAN_INSTALLER_${part}_URL}")
    set(digest "${VELMORAN_INSTALLER_${part}_SHA256}")
    string(LENGTH "${digest}" digest_length)
    if(NOT url STREQUAL "" AND (NOT digest MATCHES "^[0-9A-Fa-f]+$" OR NOT digest_length EQUAL 64))
      list(APPEND missing ${part})
      string(CONCAT text "Installer: the ${part} package (${url}) has no valid SHA-256 digest in "
                         "VELMORAN_INSTALLER_${part}_SHA256, so this installer refuses to install it "
                         "(installer/README.md says how a release sets the digests).")
      if(VELMORAN_INSTALLER_RELEASE)
        message(SEND_ERROR ${text})
      else()
        list(APPEND warnings "${text}")
      endif()
    endif()
  endforeach()
  if(missing AND VELMORAN_INSTALLER_RELEASE)
    list(JOIN missing ", " parts)
    message(FATAL_ERROR "Installer release build: every package with a location needs its digest (missing: ${parts}).")
  endif()
  set(${warnings_var} "${warnings}" PARENT_SCOPE)
endfunction()

# Prints each text of `warnings` as a warning, and each of the optional third argument as it
# stands, whenever `target` is linked.
function(velmoran_warn_when_built target warnings)
  set(commands "")
  foreach(text IN LISTS warnings)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E echo "warning: ${text}")
  endforeach()
  foreach(text IN LISTS ARGN)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E echo "${text}")
  endforeach()
  if(commands)
    add_custom_command(TARGET ${target} PRE_LINK ${commands} VERBATIM)
  endif()
endfunction()
