# Install step of the default models.  Takes the sc and tc folders from
# $ZISHI_MODELS when set, else from ZISHI_MODELS_DIR, where a family whose
# model is not complete is trained first with the installed tree's own
# command (a few minutes for both).  The user files are never installed.
set(source "${ZISHI_MODELS_DIR}")
set(from_environment OFF)
if(DEFINED ENV{ZISHI_MODELS} AND NOT "$ENV{ZISHI_MODELS}" STREQUAL "")
  set(source "$ENV{ZISHI_MODELS}")
  set(from_environment ON)
endif()

set(files_sc sccode.uni sctree.dat scprint.dat scserht.dat scprint2.dat)
set(files_tc tccode.uni tctree.dat tcprint.dat tcserht.dat hkprint2.dat)
set(optional_sc scdist.dat)
set(optional_tc tcdist.dat)

foreach(family sc tc)
  set(missing)
  foreach(name ${files_${family}})
    if(NOT EXISTS "${source}/${family}/${name}")
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    if(from_environment)
      message(FATAL_ERROR "ZISHI_MODELS=${source}: ${family}/ lacks ${missing}")
    endif()
    message(STATUS "Training the default ${family} model into ${source}/${family} (a few minutes)")
    execute_process(COMMAND "${ZISHI_EXE}" train --family ${family} --out "${source}/${family}" --force
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "training the ${family} model failed (exit status ${rc})")
    endif()
  endif()
  set(install_files)
  foreach(name ${files_${family}} ${optional_${family}})
    if(EXISTS "${source}/${family}/${name}")
      list(APPEND install_files "${source}/${family}/${name}")
    endif()
  endforeach()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZISHI_MODELS_DESTINATION}/${family}"
       TYPE FILE FILES ${install_files})
endforeach()
