# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening Debian builds its packages with (dpkg-buildflags): checked buffer functions,
# stack protector, read-only relocations and immediate binding. _FORTIFY_SOURCE needs an
# optimised build, so Debug builds go without it; sanitizer and fuzz builds go without
# it all.
add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
