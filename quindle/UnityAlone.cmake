# The engine's sources that compile on their own in unity builds (the regular build's library
# and the fuzz build's instrumented one): each defines a file-local name that a neighbour in its
# batch defines too.
set(QUINDLE_UNITY_ALONE promises.cpp json_stringify.cpp expressions.cpp lower_statement.cpp
                        environment.cpp properties.cpp property_cache.cpp intl.cpp
                        heap_accounting.cpp)
