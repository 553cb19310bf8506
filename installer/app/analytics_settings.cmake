# Without an analytics endpoint and project key the installer sends no events and no crash
# reports. A release build (VELMORAN_INSTALLER_RELEASE) must send them, so configuring one fails
# while either is empty; a development build goes without and says so in its log, and in the text
# it hands back in `notes_var`, which the installer's build prints when the installer itself is
# built (a build of other targets, as the main job's, has no installer to speak of).
function(velmoran_check_analytics_settings notes_var)
  set(${notes_var} "" PARENT_SCOPE)
  set(missing "")
  foreach(name HOST KEY)
    string(STRIP "${VELMORAN_ANALYTICS_${name}}" value)
    if(value STREQUAL "")
      list(APPEND missing VELMORAN_ANALYTICS_${name})
    endif()
  endforeach()
  if(NOT missing)
    return()
  endif()
  list(JOIN missing " and " names)
  if(VELMORAN_INSTALLER_RELEASE)
    message(SEND_ERROR "Installer release build: ${names} not set, so this installer would send no events and no "
                       "crash reports (installer/README.md lists the analytics settings).")
  else()
    set(${notes_var} "Installer: analytics off in this development build (${names} not set)" PARENT_SCOPE)
  endif()
endfunction()
