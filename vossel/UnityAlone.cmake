# The program's sources that compile on their own in unity builds (the regular build's library and
# the fuzz build's instrumented one): each defines a file-local name that a neighbour in its batch
# defines too.
set(VOSSEL_UNITY_ALONE interception.cpp scan.cpp structured_params.cpp disposition.cpp upload.cpp
                       token_store.cpp cliapi.cpp router.cpp)
