# Deployment settings of the service configuration. The shipped defaults are placeholders under the
# reserved domain tavro.example; a deployment sets its own addresses here.
set(TAVRO_CONTENT_SERVICE_URL "https://content.tavro.example/api" CACHE STRING "Content-service base address (no trailing /)")
set(TAVRO_ACCOUNT_SERVICE_URL "https://account.tavro.example" CACHE STRING "Account-service address for version histories")
set(TAVRO_MANUAL_URL "https://www.tavro.example/manual" CACHE STRING "Address of the user manual")
set(TAVRO_CA_FILE "" CACHE STRING "CA bundle libcurl trusts; empty means the system's store")

# The demo build talks to the local emulator on a fixed loopback port and trusts its CA.
set(TAVRO_DEMO_PORT 48443 CACHE STRING "Loopback port of the demo service")
set(TAVRO_DEMO_STATE_DIR "$ENV{HOME}/.cache/tavro-demo-service" CACHE PATH "Where the demo service keeps its CA")
if(TAVRO_DEMO)
    set(TAVRO_CONTENT_SERVICE_URL "https://127.0.0.1:${TAVRO_DEMO_PORT}" CACHE STRING "" FORCE)
    set(TAVRO_ACCOUNT_SERVICE_URL "https://127.0.0.1:${TAVRO_DEMO_PORT}/account" CACHE STRING "" FORCE)
    set(TAVRO_MANUAL_URL "https://127.0.0.1:${TAVRO_DEMO_PORT}/manual" CACHE STRING "" FORCE)
    set(TAVRO_CA_FILE "${TAVRO_DEMO_STATE_DIR}/ca.pem" CACHE STRING "" FORCE)
endif()

configure_file("${PROJECT_SOURCE_DIR}/cmake/ServiceDefaults.h.in"
               "${PROJECT_BINARY_DIR}/generated/ServiceDefaults.h" @ONLY)
