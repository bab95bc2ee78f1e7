/*
 * Runs the archive operations for the installer's screens and turns an Error into a message box
 * and a false result; an exception of another type passes through to the caller.
 */
#include "installer/zip_routines.h"

#include "platform/error.h"
#include "zip/zip_archive.h"

namespace zorp::installer {

bool zip(ui::Ui& ui, const std::string& file, const std::string& zip_path) {
    try {
        zip::create_zip(file, zip_path);
        return true;
    } catch (const Error& e) {
        ui.message(e.message(), "Error", ui::Icon::Error);
        return false;
    }
}

bool unzip(ui::Ui& ui, const std::string& zip_path, const std::string& folder) {
    try {
        zip::extract_zip(zip_path, folder, false);
        return true;
    } catch (const Error& e) {
        ui.message(e.message(), "Error", ui::Icon::Error);
        return false;
    }
}

}  // namespace zorp::installer
