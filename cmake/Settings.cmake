# Build-time settings: the one source of truth for the back end, the page's script and the
# page's content-security policy. Tests configure their own values (a loopback catalogue, say).

set(ORLUNE_CATALOGUE_SOURCE "audius" CACHE STRING
    "Where the home list and online search come from: audius (Audius's public API at ORLUNE_AUDIUS_BASE) or service (the catalogue service at ORLUNE_CATALOGUE_BASE)")
set_property(CACHE ORLUNE_CATALOGUE_SOURCE PROPERTY STRINGS audius service)
set(ORLUNE_CATALOGUE_BASE "https://catalogue.orlune.app" CACHE STRING
    "Scheme and host of the catalogue service (no trailing slash)")
set(ORLUNE_AUDIUS_BASE "https://api.audius.co" CACHE STRING
    "Audius public API address (no trailing slash)")
set(ORLUNE_ARTWORK_HOSTS "i.scdn.co;coverartarchive.org;lastfm.freetls.fastly.net;e-cdns-images.dzcdn.net"
    CACHE STRING "The four exact image host names of the artwork allow-list")
set(ORLUNE_ARTWORK_SUFFIXES ".mzstatic.com;.audius.co;.ytimg.com;.googleusercontent.com;.archive.org"
    CACHE STRING "The five domain suffixes of the artwork allow-list, each beginning with a dot")
set(ORLUNE_CLOUD_STORAGE_DOMAIN "amazonaws.com" CACHE STRING
    "Cloud object-storage domain whose subdomains may serve catalogue audio")
set(ORLUNE_INSTANCE_ID "app.orlune.Desktop" CACHE STRING
    "Single-instance identifier (reverse-domain form, also the GTK application id)")
set(ORLUNE_LIBRARY_ROOT_OVERRIDE "" CACHE STRING
    "When non-empty, the library root used unchanged instead of <config dir>/Orlune Music")

if(NOT ORLUNE_CATALOGUE_SOURCE MATCHES "^(audius|service)$")
  message(FATAL_ERROR "ORLUNE_CATALOGUE_SOURCE must be audius or service, not '${ORLUNE_CATALOGUE_SOURCE}'")
endif()

list(LENGTH ORLUNE_ARTWORK_HOSTS _hosts)
list(LENGTH ORLUNE_ARTWORK_SUFFIXES _suffixes)
if(NOT _hosts EQUAL 4 OR NOT _suffixes EQUAL 5)
  message(FATAL_ERROR "The artwork allow-list needs four host names and five suffixes")
endif()
foreach(_suffix IN LISTS ORLUNE_ARTWORK_SUFFIXES)
  if(NOT _suffix MATCHES "^\\.")
    message(FATAL_ERROR "Artwork suffix '${_suffix}' must begin with a dot")
  endif()
endforeach()

# C++ initialisers for the two lists.
list(TRANSFORM ORLUNE_ARTWORK_HOSTS PREPEND "\"" OUTPUT_VARIABLE _h)
list(TRANSFORM _h APPEND "\"")
list(JOIN _h ", " ORLUNE_ARTWORK_HOSTS_CXX)
list(TRANSFORM ORLUNE_ARTWORK_SUFFIXES PREPEND "\"" OUTPUT_VARIABLE _s)
list(TRANSFORM _s APPEND "\"")
list(JOIN _s ", " ORLUNE_ARTWORK_SUFFIXES_CXX)

# Host lists of the page's content-security policy, derived from the same values.
string(REGEX REPLACE "^[A-Za-z]+://([^/]+).*$" "\\1" _catalogue_host "${ORLUNE_CATALOGUE_BASE}")
string(REGEX REPLACE "^([A-Za-z]+)://.*$" "\\1" _catalogue_scheme "${ORLUNE_CATALOGUE_BASE}")
string(REGEX REPLACE "^[A-Za-z]+://([^/]+).*$" "\\1" _audius_host "${ORLUNE_AUDIUS_BASE}")
string(REGEX REPLACE "^([A-Za-z]+)://.*$" "\\1" _audius_scheme "${ORLUNE_AUDIUS_BASE}")
set(_suffix_sources "")
foreach(_suffix IN LISTS ORLUNE_ARTWORK_SUFFIXES)
  list(APPEND _suffix_sources "https://*${_suffix}")
endforeach()
set(_host_sources "")
foreach(_host IN LISTS ORLUNE_ARTWORK_HOSTS)
  list(APPEND _host_sources "https://${_host}")
endforeach()
set(_media ${_catalogue_scheme}://${_catalogue_host} https://${_audius_host} ${_suffix_sources}
    "https://*.${ORLUNE_CLOUD_STORAGE_DOMAIN}")
list(REMOVE_DUPLICATES _media)
list(JOIN _media " " ORLUNE_CSP_MEDIA_HOSTS)
set(_img ${_host_sources} ${_suffix_sources})
list(JOIN _img " " ORLUNE_CSP_IMG_HOSTS)
if(ORLUNE_CATALOGUE_SOURCE STREQUAL "audius")
  # Audius hands every stream over with a redirect to one of its content nodes, and serves
  # artwork from them too. The nodes are run by independent operators under many domains, and
  # the set changes as operators join and leave, so no host list can name them: audio and
  # images may come from any HTTPS origin (never plain HTTP). Everything else (scripts,
  # fetches, frames, objects) stays on the page's own origin.
  set(ORLUNE_CSP_MEDIA_HOSTS "https:")
  if(_audius_scheme STREQUAL "http")
    # A plain-HTTP Audius address is a test API on loopback; its stand-in content node is
    # another port of the same host.
    string(REGEX REPLACE ":[0-9]+$" "" _audius_hostname "${_audius_host}")
    string(APPEND ORLUNE_CSP_MEDIA_HOSTS " http://${_audius_hostname}:*")
  endif()
  set(ORLUNE_CSP_IMG_HOSTS "https:")
endif()

set(ORLUNE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${ORLUNE_GENERATED_DIR}/build_settings.h @ONLY)
