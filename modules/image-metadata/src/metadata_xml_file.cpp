#include "metadata_xml_file.hpp"

#include "core/codec_error.hpp"
#include "core/filesystem/create_new_file.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace corvane::analysis::images {
namespace {

[[noreturn]] void fail(const boost::filesystem::path& path, const char* what, int result)
{
    std::ostringstream text;
    text << path << what << result;
    throw codec_exception_t(codec_error_t::invalid_db_metadata_file, text.str());
}

}

void save_metadata_xml(tinyxml2::XMLDocument& document, const boost::filesystem::path& path)
{
    document.InsertFirstChild(document.NewDeclaration(R"(xml version="1.0" encoding="UTF-8")"));
    tinyxml2::XMLPrinter printer(nullptr, /*compact=*/false);
    document.Print(&printer);
    // The library's own saving ignores failed writes; the stream is checked after writing and
    // closing instead, so a cut file is never taken as saved. The file is made new: a link or a
    // FIFO left at its name is replaced, never written through.
    std::ofstream out;
    try {
        out = filesystem::create_new_file(path);
    }
    catch (const std::system_error&) {
        fail(path, " could not be written, xml result: ", tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
    }
    // The printed size counts the terminating NUL, which is not part of the file.
    const auto size = printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0;
    out.write(printer.CStr(), size);
    out.close();
    if (!out) {
        fail(path, " could not be written, xml result: ", tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
    }
}

metadata_xml_writer_t::metadata_xml_writer_t(const boost::filesystem::path& path)
    : path_(path), printer_(std::make_unique<tinyxml2::XMLPrinter>(nullptr, /*compact=*/false))
{
    try {
        out_ = filesystem::create_new_file(path);
    }
    catch (const std::system_error&) {
        fail(path, " could not be written, xml result: ", tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
    }
    printer_->PushDeclaration(R"(xml version="1.0" encoding="UTF-8")");
}

metadata_xml_writer_t::~metadata_xml_writer_t() = default;

void metadata_xml_writer_t::write_out()
{
    // The printed size counts the terminating NUL, which is not part of the file.
    const auto size = printer_->CStrSize() > 0 ? printer_->CStrSize() - 1 : 0;
    out_.write(printer_->CStr(), size);
    printer_->ClearBuffer(/*resetToFirstElement=*/false);
}

void metadata_xml_writer_t::flush_if_large()
{
    constexpr int large = 1 << 20;
    if (printer_->CStrSize() >= large) {
        write_out();
    }
}

void metadata_xml_writer_t::finish()
{
    write_out();
    out_.close();
    if (!out_) {
        fail(path_, " could not be written, xml result: ", tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
    }
}

void load_metadata_xml(tinyxml2::XMLDocument& document, const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec)) {
        fail(path, " could not be read, xml result: ", tinyxml2::XML_ERROR_FILE_NOT_FOUND);
    }
    const auto result = document.LoadFile(path.string().c_str());
    if (result != tinyxml2::XML_SUCCESS) {
        fail(path, " could not be read, xml result: ", static_cast<int>(result));
    }
}

}
