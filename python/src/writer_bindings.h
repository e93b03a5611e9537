// The Python face of Writer (writer.h), added to the module by module.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace lzhpy {

void BindWriter(pybind11::module_& module);

}  // namespace lzhpy
