/*
 * Exposes Writer and its settings to Python. Data arrives through the buffer protocol: it is
 * checked and measured while the interpreter's lock is held, then handed to Writer as a plain
 * pointer and byte count with the lock released.
 */
#include "writer_bindings.h"

#include <ctime>

#include "reader.h"
#include "writer.h"

namespace py = pybind11;

namespace lzhpy {

namespace {

// A contiguous buffer of bytes to read from.
py::buffer_info ReadableBytes(const py::buffer& bytes) {
    // Writer reads straight through from the pointer, so gaps between items are refused: a
    // memoryview sliced with [::2] has stride 2 for items of 1 byte and raises ValueError. Buffers
    // of two or more dimensions are refused whatever their layout.
    py::buffer_info info = bytes.request();
    if (info.ndim > 1 || (info.ndim == 1 && info.strides[0] != info.itemsize))
        throw py::value_error("the data must be contiguous");
    return info;
}

// info.size counts items, not bytes: four 8-byte doubles make 32.
size_t ByteCount(const py::buffer_info& info) { return static_cast<size_t>(info.size * info.itemsize); }

}  // namespace

void BindWriter(py::module_& module) {
    // Writer copies these settings when it is constructed, so changing the object later does not
    // affect a writer already made.
    py::class_<WriterSettings>(module, "WriterSettings")
        .def(py::init<>())
        .def_readwrite("method", &WriterSettings::method)
        .def_readwrite("effort", &WriterSettings::effort)
        .def_readwrite("header_level", &WriterSettings::headerLevel)
        .def_readwrite("encoding", &WriterSettings::encoding);

    py::class_<Writer>(module, "Writer")
        .def(py::init<const std::string&, const std::string&, const WriterSettings&>(), py::arg("path"),
             py::arg("mode"), py::arg("settings"), py::call_guard<py::gil_scoped_release>())
        .def("add_path", &Writer::AddPath, py::arg("path"), py::arg("name"), py::call_guard<py::gil_scoped_release>())
        .def(
            "add_bytes",
            [](Writer& writer, const std::string& name, const py::buffer& bytes, int64_t modified, uint32_t mode) {
                py::buffer_info info = ReadableBytes(bytes);
                // Must be declared after `info`: destruction runs in reverse, so the lock is taken
                // again before the buffer is released, which needs it. Until then `info` keeps the
                // memory exported.
                py::gil_scoped_release unlocked;
                writer.AddBytes(name, static_cast<const uint8_t*>(info.ptr), ByteCount(info), {modified, mode});
            },
            py::arg("name"), py::arg("data"), py::arg("modified"), py::arg("mode"))
        .def(
            "begin",
            [](Writer& writer, const std::string& name, int64_t modified, uint32_t mode) {
                writer.Begin(name, {modified, mode});
            },
            py::arg("name"), py::arg("modified"), py::arg("mode"))
        .def("feed",
             [](Writer& writer, const py::buffer& bytes) {
                 py::buffer_info info = ReadableBytes(bytes);
                 py::gil_scoped_release unlocked;
                 writer.Feed(static_cast<const uint8_t*>(info.ptr), ByteCount(info));
             })
        .def("end", &Writer::End, py::call_guard<py::gil_scoped_release>())
        .def("close", &Writer::Close, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("streaming", &Writer::streaming);
}

}  // namespace lzhpy
