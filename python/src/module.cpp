// _lzhfilter: the compiled half of the lzhfilter package.  It hands the
// Python half the members of an archive as lzh sees them and decodes them
// with the interpreter's lock released, so other threads run meanwhile.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "reader.h"

namespace py = pybind11;

namespace {

using lzhpy::Failure;
using lzhpy::FailureKind;

// The exception types, by FailureKind; made once, when the module loads.
PyObject* exceptionTypes[5] = {};

// The enum's value is the index into the table, so FailureKind and the two lists in MakeExceptions
// must keep one order: UnsafePath is 4 and picks the last name. The pointer is borrowed; the table
// keeps the reference.
PyObject* TypeFor(FailureKind kind) { return exceptionTypes[static_cast<size_t>(kind)]; }

// Messages may quote bytes of the archive (a method name); Python wants text.
std::string Message(const Failure& failure) { return lzh::ValidUtf8(failure.what()); }

// Calls the exception type with the message to build an object without raising it, so test and
// extract can return failures as values. It makes Python objects, so the interpreter's lock must
// be held; its callers let their release guard end first.
py::object ExceptionFor(const Failure& failure) {
    return py::reinterpret_borrow<py::object>(TypeFor(failure.kind))(Message(failure));
}

void MakeExceptions(py::module_& module) {
    static const char* const names[] = {"Error", "BadArchive", "DamagedMember", "UnsupportedMethod", "UnsafePath"};
    static const char* const docs[] = {
        "Base class of every error of lzhfilter.",
        "The file is not an LZH archive, or not one that can be read.",
        "A member's contents do not check out: its data is damaged.",
        "A member is stored with a method the filter does not decode.",
        "A member's name would lead outside the target directory.",
    };
    for (size_t i = 0; i < 5; ++i) {
        const std::string qualified = std::string("lzhfilter.") + names[i];
        // Error has to be made first, because the other four take it from slot 0 as their base;
        // catching lzhfilter.Error then catches them as well.
        PyObject* base = i == 0 ? PyExc_Exception : exceptionTypes[0];
        exceptionTypes[i] = PyErr_NewExceptionWithDoc(qualified.c_str(), docs[i], base, nullptr);
        if (!exceptionTypes[i]) throw py::error_already_set();
        module.add_object(names[i], py::handle(exceptionTypes[i]));
    }
    // Only Failure is caught here. Another exception leaves the lambda again, which is how
    // pybind11 learns to try the next translator.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const Failure& failure) {
            PyErr_SetString(TypeFor(failure.kind), Message(failure).c_str());
        }
    });
}

// Both arguments are evaluated before the call, so the value must be buildable even when absent;
// hence the value_or(0) and the ternaries in MemberRecord, which supply a dummy that is then
// dropped for None.
py::object Optional(bool present, py::object value) { return present ? value : py::none(); }

// What lzh knows of one member, for LzhInfo.
py::dict MemberRecord(const lzh::Member& member, size_t index) {
    py::dict record;
    const lzh::DecodedName& own = member.link ? member.link->first : member.name;
    record["index"] = index;
    record["position"] = member.position;
    // Undecodable bytes read as U+FFFD here, as in lzh's JSON listing.
    record["filename"] = lzh::ValidUtf8(own.Plain());
    record["shown"] = own.Shown();
    record["stored_name"] = py::bytes(member.header ? member.header->storedBytes : member.stored);
    record["file_size"] = member.Size();
    // 0 for a header that stores no date (the listing shows a stand-in).
    record["dos_date_time"] = member.Undated() ? 0 : member.row.dosDateTime;
    record["os"] = lzh::SystemName(member);
    record["method"] = Optional(!member.method.empty(), py::str(lzh::ValidUtf8(member.method)));
    record["unix_time"] = Optional(member.unixTime.has_value(), py::int_(member.unixTime.value_or(0)));
    const std::optional<std::time_t> modified = member.Modified();
    record["mtime"] = Optional(modified.has_value(), py::int_(static_cast<int64_t>(modified.value_or(0))));
    // The order decides: a link or directory that is also unusable keeps its own kind, and only
    // the error entry tells of the trouble.
    record["kind"] = member.link ? "link" : member.directory ? "dir" : member.unusable ? "skipped" : "file";
    const std::string target = member.link ? lzh::ValidUtf8(member.link->second.Plain()) : "";
    record["link_target"] = Optional(member.link.has_value(), py::str(target));
    record["error"] = Optional(member.unusable.has_value(), py::str(lzh::ValidUtf8(member.unusable.value_or(""))));
    const auto& header = member.header;
    record["header_level"] = Optional(header.has_value(), py::int_(header ? header->level : 0));
    record["compress_size"] = Optional(header.has_value(), py::int_(header ? header->dataBytes : 0));
    // Presence is tested, not value: a stored CRC of 0 is reported as 0, and None means that the
    // header, or the CRC in it, is absent. The mode below works the same way.
    record["crc"] = Optional(header && header->crc, py::int_(header && header->crc ? *header->crc : 0));
    record["mode"] = Optional(header && header->unixMode, py::int_(header && header->unixMode ? *header->unixMode : 0));
    return record;
}

py::list MemberRecords(const lzhpy::Reader& reader) {
    py::list records;
    for (size_t i = 0; i < reader.members().size(); ++i) records.append(MemberRecord(reader.members()[i], i));
    return records;
}

// Checks a Python buffer so that ptr and size can be used as one plain run of bytes. A memoryview
// taken with step 2 has stride 2 and is refused; request itself raises when a writable buffer is
// wanted and the object is read-only. The view lasts as long as the returned info.
py::buffer_info Bytes(const py::buffer& buffer, bool writable) {
    py::buffer_info info = buffer.request(writable);
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::value_error("a contiguous buffer of bytes is wanted");
    return info;
}

}  // namespace

PYBIND11_MODULE(_lzhfilter, module) {
    module.doc() = "The compiled part of lzhfilter; use the lzhfilter package instead.";
    // Comes before the bindings, since TypeFor needs the table filled by the time a bound function
    // fails.
    MakeExceptions(module);
    module.attr("FILTER_SONAME") = LZHF_FILTER_SONAME;
    module.attr("INSTALLED_LIBRARY_DIR") = LZHF_INSTALLED_LIBRARY_DIR;  // from the installed package
    module.attr("BUILD_LIBRARY_DIR") = LZHF_BUILD_LIBRARY_DIR;          // from the package in the build tree

    module.def("load_filter", &lzhpy::LoadFilter, py::arg("candidates"), py::call_guard<py::gil_scoped_release>(),
               "Loads liblzhfilter from the first of the paths that loads.");

    // Held by shared_ptr because Readers and streams share ownership: the descriptor stays open
    // for them after Python has dropped its Source.
    py::class_<lzhpy::Source, std::shared_ptr<lzhpy::Source>>(module, "Source")
        .def_static("from_path", &lzhpy::Source::FromPath, py::call_guard<py::gil_scoped_release>())
        .def_static("in_memory", &lzhpy::Source::InMemory)
        .def("append",
             [](lzhpy::Source& source, const py::buffer& bytes) {
                 // info is declared before the guard, so it is destroyed after it: letting go of a
                 // Python buffer needs the lock back.
                 py::buffer_info info = Bytes(bytes, false);
                 py::gil_scoped_release unlocked;
                 source.Append(static_cast<const uint8_t*>(info.ptr), static_cast<size_t>(info.size));
             })
        .def("holds_archive", [](const lzhpy::Source& source) {
            std::string why;
            bool holds = false;
            {
                py::gil_scoped_release unlocked;
                holds = lzhpy::HoldsArchive(source, why);
            }
            return py::make_tuple(holds, why);
        });

    py::class_<lzhpy::Reader>(module, "Reader")
        .def(py::init<std::shared_ptr<lzhpy::Source>, std::optional<std::string>>(), py::arg("source"),
             py::arg("encoding") = py::none(), py::call_guard<py::gil_scoped_release>())
        .def("members", &MemberRecords)
        .def_property_readonly("file_type", [](const lzhpy::Reader& r) { return r.view().fileTypeName(); })
        .def_property_readonly("archive_at", [](const lzhpy::Reader& r) { return r.view().archiveAt(); })
        .def_property_readonly("listing_error",
                               [](const lzhpy::Reader& r) {
                                   const std::string& failure = r.view().listingFailure();
                                   return Optional(!failure.empty(), py::str(failure));
                               })
        .def("read",
             [](lzhpy::Reader& reader, size_t member) {
                 std::vector<uint8_t> bytes;
                 {
                     // If Read throws, leaving this block takes the lock back before the Failure
                     // is translated. The vector lives outside it, since py::bytes copies from it
                     // with the lock held.
                     py::gil_scoped_release unlocked;
                     bytes = reader.Read(member);
                 }
                 return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
             })
        .def("test",
             [](lzhpy::Reader& reader, size_t member) {
                 std::optional<Failure> failure;
                 {
                     py::gil_scoped_release unlocked;
                     failure = reader.Test(member);
                 }
                 // A failed check is returned, not raised; a member number out of range still
                 // raises, because Reader::At throws.
                 return failure ? ExceptionFor(*failure) : py::none();
             })
        .def("extract",
             [](lzhpy::Reader& reader, const std::vector<size_t>& chosen, const std::string& directory,
                bool overwrite) {
                 std::vector<std::pair<size_t, Failure>> failures;
                 {
                     py::gil_scoped_release unlocked;
                     failures = reader.Extract(chosen, directory, overwrite);
                 }
                 py::list answer;
                 for (const auto& [member, failure] : failures)
                     answer.append(py::make_tuple(member, ExceptionFor(failure)));
                 return answer;
             })
        .def("stream", [](lzhpy::Reader& reader, size_t member) {
            // The stream gets a Reader of its own on the same Source, so it does not wait for this
            // reader's busy_ lock; building it lists the archive again, hence the release.
            py::gil_scoped_release unlocked;
            return std::make_unique<lzhpy::MemberStream>(reader.source(), reader.encoding(), member);
        });

    py::class_<lzhpy::MemberStream>(module, "MemberStream")
        .def("readinto",
             [](lzhpy::MemberStream& stream, const py::buffer& target) {
                 // While info is held, Python refuses to resize a bytearray, so the memory stays
                 // put although other threads run during the wait for data.
                 py::buffer_info info = Bytes(target, true);
                 py::gil_scoped_release unlocked;
                 return stream.ReadInto(static_cast<uint8_t*>(info.ptr), static_cast<size_t>(info.size));
             })
        .def("close", &lzhpy::MemberStream::Close, py::call_guard<py::gil_scoped_release>());
}
