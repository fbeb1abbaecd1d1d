# The source folders as a stack, bottom to top.  A folder includes only from
# itself and the folders before it, and its library links PUBLIC only the
# library of the folder just below.  Only folders that exist are listed; a new
# layer is added here and in the README's Layout table, which the
# include_layers test holds to this list.
set(KO_LAYERS
  core
  platform
  net
  odbc/diag
  odbc/convert
  odbc/sqltext
  odbc/conn
  odbc/bulk
  odbc/stmt
  odbc/catalog
  service
  odbc/entry)

# Folders beside the stack: each is built on the stack up to the folder named
# after it and links that folder's library; no folder of the stack includes
# them.  The call-trace library is a deliverable of its own, the multi-version
# OpenSSL build is linked by its tests only.
set(KO_BESIDE
  trace net
  ossl1x net)

# The library of a stack folder: ko_ and the path with / as _.
function(ko_layer_library out folder)
  string(REPLACE "/" "_" name "ko_${folder}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()
