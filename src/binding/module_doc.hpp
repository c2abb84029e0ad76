// What help() shows of ping (see binding/py/doc.hpp); included by module.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

inline const py::FunctionDoc ping_doc{
    .summary = "Answer \"pong\": a check that the engine loaded and answers.",
    .description = "Takes no arguments and touches no state.",
    .returns = {{"", "str", "\"pong\"."}},
    .examples =
        ">>> from velmoran._core import ping\n"
        ">>> ping()\n"
        "'pong'\n",
};

}  // namespace velmoran::bind
