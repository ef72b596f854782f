# The engine's sources that compile on their own in unity builds (the regular build's library
# and the fuzz build's instrumented one): each defines a file-local name that a neighbour in its
# batch defines too; and the dispatch loop (interpreter.cpp), whose one large flattened function
# the compiler lays out (which values stay in registers) by what else its unit holds, so that an
# edit of a neighbour could move every instruction's cost.
set(QUINDLE_UNITY_ALONE promises.cpp json_stringify.cpp expressions.cpp lower_statement.cpp
                        environment.cpp properties.cpp property_cache.cpp intl.cpp
                        heap_accounting.cpp interpreter.cpp)
# The call files, parts of one file whose unit the compiler's inlining limits weighed as one
# (the loop's and the callbacks' calls entered in one step are flattened there): they share one
# unit and count as one file, so that no other file of theirs moves to another unit.
set(QUINDLE_UNITY_TOGETHER call_binding.cpp call_entry.cpp calls.cpp calls_from_native.cpp)
