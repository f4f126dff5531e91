# The hardening Debian's dpkg-buildflags gives a package (hardening=+all): fortified libc calls,
# a strong stack protector, format-string checks, a position-independent executable, and
# relocations read-only after start-up, all resolved at load. Instrumented builds leave it out:
# the sanitizers bring their own checks, and fortified calls would hide errors from them.
if(KAVLINA_SANITIZE OR KAVLINA_FUZZ)
  set(kavlina_hardening_default OFF)
else()
  set(kavlina_hardening_default ON)
endif()
option(KAVLINA_HARDENING "Build with the hardening flags of a Debian package" ${kavlina_hardening_default})

if(KAVLINA_HARDENING)
  # Every library here is static and ends up in an executable: position-independent code for an
  # executable (-fPIE), which unlike a shared library's may bind its own functions directly.
  # Fortification works only on optimised code; at -O0 glibc warns about it in every file.
  add_compile_options(-fPIE -fstack-protector-strong -Wformat -Werror=format-security
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
endif()
