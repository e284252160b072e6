# npm ci for the page's packages, only when the installed ones are not those
# of the lockfile: another build of the same checkout must not remove the
# packages under the tests of this one.
#   cmake -DNPM=... -DDIR=frontend -DSTAMP=... -P npm_ci.cmake
file(SHA256 ${DIR}/package-lock.json lock_sum)
file(SHA256 ${DIR}/package.json package_sum)
set(want "${lock_sum} ${package_sum}")
set(mark ${DIR}/node_modules/.zelvo-installed)
set(have "")
if(EXISTS ${mark})
  file(READ ${mark} have)
endif()
if(NOT have STREQUAL want)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${DIR}")
  endif()
  file(WRITE ${mark}.tmp "${want}")
  file(RENAME ${mark}.tmp ${mark})
endif()
file(TOUCH ${STAMP})
