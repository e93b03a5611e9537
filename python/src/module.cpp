// _lzhfilter: the compiled half of the lzhfilter package.  It hands the
// Python half the members of an archive as lzh sees them and decodes them
// with the interpreter's lock released, so other threads run meanwhile.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <structmember.h>

#include <algorithm>
#include <ctime>
#include <iterator>

#include "reader.h"
#include "writer_bindings.h"

namespace py = pybind11;

namespace {

using lzhpy::Failure;
using lzhpy::FailureKind;

// The exception types, by FailureKind; made once, when the module loads.
PyObject* exceptionTypes[7] = {};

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
    static const char* const names[] = {"Error",      "BadArchive", "DamagedMember", "UnsupportedMethod",
                                        "UnsafePath", "FileExists", "DamagedHeader"};
    static const char* const docs[] = {
        "Base class of every error of lzhfilter.",
        "The file is not an LZH archive, or not one that can be read.",
        "A member's contents do not check out: its data is damaged.",
        "A member is stored with a method the filter does not decode.",
        "A member's name would lead outside the target directory.",
        "A file of the member's name exists already and overwriting was not asked for; also a FileExistsError.",
        "A member's header fails its own checksum or CRC-16: the member is damaged, whatever its data says.",
    };
    for (size_t i = 0; i < std::size(names); ++i) {
        const std::string qualified = std::string("lzhfilter.") + names[i];
        py::object base = py::reinterpret_borrow<py::object>(i == 0 ? PyExc_Exception : exceptionTypes[0]);
        if (static_cast<FailureKind>(i) == FailureKind::DamagedHeader)
            base = py::reinterpret_borrow<py::object>(TypeFor(FailureKind::DamagedMember));
        // What zipfile and tarfile callers already catch for a refused overwrite.
        if (static_cast<FailureKind>(i) == FailureKind::FileExists)
            base = py::make_tuple(base, py::reinterpret_borrow<py::object>(PyExc_FileExistsError));
        exceptionTypes[i] = PyErr_NewExceptionWithDoc(qualified.c_str(), docs[i], base.ptr(), nullptr);
        if (!exceptionTypes[i]) throw py::error_already_set();
        module.add_object(names[i], py::handle(exceptionTypes[i]));
    }
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const Failure& failure) {
            PyErr_SetString(TypeFor(failure.kind), Message(failure).c_str());
        }
    });
}

// LzhInfo's attributes that the listing fills, in the order InfoValues
// makes their values.  The Python class declares them as its slots, and
// the infos are made here, their slots filled in place: a dict or a tuple
// per member for Python to unpack took several times as long, and so did
// setting each attribute by name.
constexpr const char* kInfoFields[] = {
    "index",        "position", "filename",    "stored_name",   "file_size",    "compress_size",
    "method",       "crc",      "os",          "os_id",         "header_level", "header_offset",
    "header_check", "kind",     "link_target", "error",         "mode",         "dos_attributes",
    "uid",          "gid",      "user",        "group",         "unix_time",    "dos_date_time",
    "date_time",    "comment",  "recovered",   "damage_offset", "header_error",
};
constexpr size_t kInfoFieldCount = std::size(kInfoFields);

PyTypeObject* infoType = nullptr;
Py_ssize_t infoSlots[kInfoFieldCount] = {};  // where each field's slot lies in an info

// Values for MemberInfo, each a new reference (nullptr when Python failed).
PyObject* None() { return Py_NewRef(Py_None); }
PyObject* Int(uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* Text(const std::string& text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
// Stored text that may not be valid UTF-8 (undecodable bytes read as U+FFFD,
// as lzh's listing shows them); nearly all of it is, and reads as it is.
PyObject* StoredText(const std::string& text) {
    if (PyObject* valid = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr))
        return valid;
    PyErr_Clear();
    return Text(lzh::ValidUtf8(text));
}
template <typename T>
PyObject* IntOrNone(const std::optional<T>& value) {
    return value ? Int(*value) : None();
}

// The words of kind and header_check, made once: every member has them.
enum Word { kOk, kBad, kFile, kDir, kLink, kSkipped, kWordCount };
PyObject* words[kWordCount] = {};
PyObject* Said(Word word) { return Py_NewRef(words[word]); }

// The last text made for one attribute, handed out again while the next
// member's is the same: a method or a system is the same for most of an
// archive's members.
class Repeated {
public:
    Repeated() = default;
    Repeated(const Repeated&) = delete;
    Repeated& operator=(const Repeated&) = delete;
    ~Repeated() { Py_XDECREF(object_); }
    PyObject* For(const std::string& text) {
        if (!object_ || text != text_) {
            Py_XDECREF(object_);
            object_ = StoredText(text);
            text_ = text;
        }
        return object_ ? Py_NewRef(object_) : nullptr;
    }

private:
    std::string text_;
    PyObject* object_ = nullptr;
};

// (year, month, day, hour, minute, second): of the exact time in UTC when
// the header stores one, else the DOS fields as stored, whatever they hold.
PyObject* DateTime(const lzh::Member& member, const std::optional<uint32_t>& dos) {
    long fields[6] = {1980, 0, 0, 0, 0, 0};  // a member stored without a date
    if (member.unixTime) {
        const std::time_t seconds = *member.unixTime;
        struct tm utc {};
        gmtime_r(&seconds, &utc);
        const long values[6] = {utc.tm_year + 1900L, utc.tm_mon + 1L, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
        std::copy(std::begin(values), std::end(values), fields);
    } else if (dos) {
        const uint32_t date = *dos >> 16, time = *dos & 0xFFFF;
        const uint32_t values[6] = {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                                    time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
        std::copy(std::begin(values), std::end(values), fields);
    }
    PyObject* tuple = PyTuple_New(6);
    for (Py_ssize_t i = 0; tuple && i < 6; ++i) {
        PyObject* field = PyLong_FromLong(fields[i]);
        if (!field) {
            Py_CLEAR(tuple);
            break;
        }
        PyTuple_SET_ITEM(tuple, i, field);
    }
    return tuple;
}

// The texts an archive's members share.
struct Shared {
    Repeated method, system;
};

// The values of one member's LzhInfo attributes, in kInfoFields' order.
void InfoValues(const lzh::Member& member, size_t index, Shared& shared, PyObject* (&values)[kInfoFieldCount]) {
    const auto& header = member.header;
    const lzh::DecodedName& own = member.link ? member.link->first : member.name;
    // The DOS date and time as the header stores them; a level-2 header
    // stores an exact time instead.
    std::optional<uint32_t> dos;
    if (!header)
        dos = member.row.dosDateTime;
    else if (header->dosDateTime != 0)
        dos = header->dosDateTime;
    const std::string& stored = header ? header->storedBytes : member.stored;
    const Word kind = member.link ? kLink : member.directory ? kDir : member.unusable ? kSkipped : kFile;
    size_t i = 0;
    values[i++] = Int(index);
    values[i++] = Int(member.position);
    values[i++] = StoredText(own.Plain());
    values[i++] = PyBytes_FromStringAndSize(stored.data(), static_cast<Py_ssize_t>(stored.size()));
    values[i++] = Int(member.Size());
    values[i++] = header ? Int(header->dataBytes) : None();
    values[i++] = member.method.empty() ? None() : shared.method.For(member.method);
    values[i++] = header ? IntOrNone(header->crc) : None();
    values[i++] = shared.system.For(lzh::SystemName(member));
    values[i++] = header ? Int(header->osId) : None();
    values[i++] = header ? Int(header->level) : None();
    values[i++] = header ? Int(static_cast<uint64_t>(header->headerOffset)) : None();
    values[i++] = !header || header->headerChecks.empty() ? None() : Said(header->HeaderIntact() ? kOk : kBad);
    values[i++] = Said(kind);
    values[i++] = member.link ? StoredText(member.link->second.Plain()) : None();
    values[i++] = member.unusable ? StoredText(*member.unusable) : None();
    values[i++] = header ? IntOrNone(header->unixMode) : None();
    values[i++] = header ? IntOrNone(header->dosAttributes) : None();
    values[i++] = header ? IntOrNone(header->uid) : None();
    values[i++] = header ? IntOrNone(header->gid) : None();
    values[i++] = header && !header->userName.empty() ? StoredText(header->userName) : None();
    values[i++] = header && !header->groupName.empty() ? StoredText(header->groupName) : None();
    values[i++] = IntOrNone(member.unixTime);
    values[i++] = IntOrNone(dos);
    values[i++] = DateTime(member, dos);
    values[i++] = member.comment.empty() ? None() : StoredText(member.comment);
    values[i++] = PyBool_FromLong(member.damageBefore.has_value());
    values[i++] = member.damageBefore ? Int(static_cast<uint64_t>(*member.damageBefore)) : None();
    values[i++] = header && !header->HeaderIntact() ? Text(lzh::HeaderDamage(*header)) : None();
}

// (offset, size, resumed_at, after_end, message) of each damaged region.
py::list DamagedRegions(const lzhpy::Reader& reader) {
    py::list regions;
    for (const lzh::DamagedRegion& r : reader.view().damagedRegions())
        regions.append(py::make_tuple(r.offset, r.size,
                                      r.resumedAt ? py::object(py::int_(*r.resumedAt)) : py::object(py::none()),
                                      r.afterEnd, lzh::ValidUtf8(r.message)));
    return regions;
}

// One LzhInfo per member, in archive order.
py::list MemberInfos(const lzhpy::Reader& reader) {
    if (!infoType) throw py::type_error("the member info class is not set");
    const std::vector<lzh::Member>& members = reader.members();
    py::list infos(members.size());
    Shared shared;
    for (size_t m = 0; m < members.size(); ++m) {
        auto info = py::reinterpret_steal<py::object>(infoType->tp_alloc(infoType, 0));
        if (!info) throw py::error_already_set();
        PyObject* values[kInfoFieldCount] = {};
        InfoValues(members[m], m, shared, values);
        bool failed = false;
        for (size_t i = 0; i < kInfoFieldCount; ++i) {
            // The slot is empty and takes the reference; an info left
            // partly filled is dropped whole.
            *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(info.ptr()) + infoSlots[i]) = values[i];
            failed = failed || !values[i];
        }
        if (failed) throw py::error_already_set();
        PyList_SET_ITEM(infos.ptr(), static_cast<Py_ssize_t>(m), info.release().ptr());
    }
    return infos;
}

// Takes the Python class whose instances MemberInfos makes: one whose
// fields are all slots of its own.
void SetInfoType(const py::type& type) {
    static const char* const texts[kWordCount] = {"ok", "bad", "file", "dir", "link", "skipped"};
    for (size_t i = 0; i < kWordCount; ++i)
        if (!words[i] && !(words[i] = PyUnicode_InternFromString(texts[i]))) throw py::error_already_set();
    auto* chosen = reinterpret_cast<PyTypeObject*>(type.ptr());
    for (size_t i = 0; i < kInfoFieldCount; ++i) {
        PyObject* slot = PyDict_GetItemString(chosen->tp_dict, kInfoFields[i]);
        if (!slot || !Py_IS_TYPE(slot, &PyMemberDescr_Type) ||
            reinterpret_cast<PyMemberDescrObject*>(slot)->d_member->type != T_OBJECT_EX)
            throw py::type_error(std::string("the member info class has no slot ") + kInfoFields[i]);
        infoSlots[i] = reinterpret_cast<PyMemberDescrObject*>(slot)->d_member->offset;
    }
    Py_XDECREF(infoType);
    infoType = reinterpret_cast<PyTypeObject*>(Py_NewRef(type.ptr()));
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

// The member's contents, decoded straight into the bytes object handed
// back where its size is known.
py::bytes Read(lzhpy::Reader& reader, size_t member) {
    const std::optional<uint64_t> size = reader.ExactSize(member);
    if (!size) {
        std::vector<uint8_t> bytes;
        {
            py::gil_scoped_release unlocked;
            bytes = reader.Read(member);
        }
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (*size > static_cast<uint64_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    auto contents =
        py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*size)));
    if (!contents) throw py::error_already_set();
    {
        py::gil_scoped_release unlocked;
        reader.ReadInto(member, reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(contents.ptr())), *size);
    }
    return contents;
}

}  // namespace

PYBIND11_MODULE(_lzhfilter, module) {
    module.doc() = "The compiled part of lzhfilter; use the lzhfilter package instead.";
    MakeExceptions(module);
    module.attr("VERSION") = LZHF_VERSION;
    module.attr("FILTER_SONAME") = LZHF_FILTER_SONAME;
    module.attr("INSTALLED_LIBRARY_DIR") = LZHF_INSTALLED_LIBRARY_DIR;  // from the installed package
    module.attr("BUILD_LIBRARY_DIR") = LZHF_BUILD_LIBRARY_DIR;          // from the package in the build tree

    module.def("set_info_type", &SetInfoType, py::arg("type"),
               "Sets the class of the member infos Reader.members makes; it has a slot for each of INFO_FIELDS.");
    py::tuple fields(kInfoFieldCount);
    for (size_t i = 0; i < kInfoFieldCount; ++i) fields[i] = py::str(kInfoFields[i]);
    module.attr("INFO_FIELDS") = fields;
    module.def("load_filter", &lzhpy::LoadFilter, py::arg("candidates"), py::call_guard<py::gil_scoped_release>(),
               "Loads liblzhfilter from the first of the paths that loads.");

    py::class_<lzhpy::Source, std::shared_ptr<lzhpy::Source>>(module, "Source")
        .def_static("from_path", &lzhpy::Source::FromPath, py::call_guard<py::gil_scoped_release>())
        .def_static("in_memory", &lzhpy::Source::InMemory)
        .def_static("from_bytes",
                    [](const py::buffer& bytes) {
                        py::buffer_info info = Bytes(bytes, false);
                        py::gil_scoped_release unlocked;
                        return lzhpy::Source::FromBytes(static_cast<const uint8_t*>(info.ptr),
                                                        static_cast<size_t>(info.size));
                    })
        .def("append",
             [](lzhpy::Source& source, const py::buffer& bytes) {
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
        .def(py::init<std::shared_ptr<lzhpy::Source>, std::optional<std::string>, bool>(), py::arg("source"),
             py::arg("encoding") = py::none(), py::arg("recover") = true, py::call_guard<py::gil_scoped_release>())
        .def("members", &MemberInfos)
        // All an LzhFile asks when it opens, in one call: each costs more than
        // the Python it saves.
        .def("listing",
             [](const lzhpy::Reader& r) {
                 const std::string& failure = r.view().listingFailure();
                 return py::make_tuple(MemberInfos(r), r.view().fileTypeName(), r.view().archiveAt(),
                                       failure.empty() ? py::object(py::none()) : py::str(failure), DamagedRegions(r));
             })
        .def_property_readonly("file_type", [](const lzhpy::Reader& r) { return r.view().fileTypeName(); })
        .def_property_readonly("archive_at", [](const lzhpy::Reader& r) { return r.view().archiveAt(); })
        .def_property_readonly("name_encoding", &lzhpy::Reader::NameEncoding, py::call_guard<py::gil_scoped_release>())
        .def("read", &Read)
        .def("test",
             [](lzhpy::Reader& reader, size_t member) {
                 std::optional<Failure> failure;
                 {
                     py::gil_scoped_release unlocked;
                     failure = reader.Test(member);
                 }
                 return failure ? ExceptionFor(*failure) : py::none();
             })
        .def("extract",
             [](lzhpy::Reader& reader, const std::vector<size_t>& chosen, const std::string& directory, bool overwrite,
                unsigned jobs) {
                 std::vector<std::pair<size_t, Failure>> failures;
                 {
                     py::gil_scoped_release unlocked;
                     failures = reader.Extract(chosen, directory, overwrite, jobs);
                 }
                 py::list answer;
                 for (const auto& [member, failure] : failures)
                     answer.append(py::make_tuple(member, ExceptionFor(failure)));
                 return answer;
             })
        .def("stream", [](lzhpy::Reader& reader, size_t member) {
            py::gil_scoped_release unlocked;
            return std::make_unique<lzhpy::MemberStream>(reader.source(), reader.encoding(), reader.recover(), member);
        });

    py::class_<lzhpy::MemberStream>(module, "MemberStream")
        .def("readinto",
             [](lzhpy::MemberStream& stream, const py::buffer& target) {
                 py::buffer_info info = Bytes(target, true);
                 py::gil_scoped_release unlocked;
                 return stream.ReadInto(static_cast<uint8_t*>(info.ptr), static_cast<size_t>(info.size));
             })
        .def("close", &lzhpy::MemberStream::Close, py::call_guard<py::gil_scoped_release>());

    lzhpy::BindWriter(module);
}
