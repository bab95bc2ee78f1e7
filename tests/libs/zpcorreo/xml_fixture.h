// The XML engine's test fixture: a Runtime over a temporary installation folder (XML/Send,
// XML/Receive, Correo, SYS, Data), a fixed clock and a scripted UI, with the engine started;
// and a received reference file of the common family.
#pragma once

#include "libs/zpcorreo/registry.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"

#include "engine/format/record.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorp::zpcorreo::xmltest {

inline engine::table::FieldSpec field(char type, int width = 0, int decimals = 0) {
    engine::table::FieldSpec s;
    s.type = type;
    s.width = width;
    s.decimals = decimals;
    return s;
}

// Every test gets its own folder, named from the process id and the test name, so test processes
// running at once don't share files. Tests add their tables, write a file and load it through
// xml_.
class XmlEngine : public ::testing::Test {
  protected:
    XmlEngine()
        : dir_(std::filesystem::temp_directory_path() /
               ("zorp_xml_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          clock_(LocalDateTime{{2026, 12, 20}, 21, 30, 0, 0}),
          ui_(&clock_) {
        // Removes what an interrupted run may have left under the same name, so each test starts
        // from empty folders.
        std::filesystem::remove_all(dir_);
        for (const char* d : {"XML/Send", "XML/Receive", "Correo", "SYS", "Data"})
            std::filesystem::create_directories(dir_ / d);
        rt_ = std::make_unique<runtime::Runtime>(clock_, ui_, dir_.string());
        xml_ = std::make_unique<Xml>(*rt_);
        xml_->inicia("01");
        rt_->globals.gctipo_unidad = "M";
        rt_->globals.gcsec_ejec = "000123";
        ui_.allow_ok_messages();
    }
    // The body runs before the members are destroyed, so the folder goes while the runtime still
    // exists.
    ~XmlEngine() override { std::filesystem::remove_all(dir_); }

    runtime::Area& table(const std::string& alias, std::vector<engine::table::FieldSpec> specs,
                         std::vector<std::string> names) {
        return rt_->create_cursor(alias, std::move(specs), std::move(names));
    }
    // Values go in by position over a blank record, so columns past the end of the list stay
    // blank. An untyped null also leaves its column blank, while a typed null is written. The area
    // ends on the new record.
    void add_row(runtime::Area& a, const std::vector<engine::Value>& values) {
        std::string image = a.table().blank_record();
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!values[i].is_null() || values[i].type() != engine::Type::Null)
                a.table().put(image.data(), static_cast<int>(i), values[i]);
        a.go(a.table().append_record(image.data()));
    }
    // Reads record r by number, whatever record the area is on. The alias must already be open,
    // which is why tests assert the area first.
    std::string text(const std::string& alias, std::uint32_t r, const std::string& column) {
        runtime::Area* a = rt_->area(alias);
        const engine::Value v = a->table().get(r, a->column(column));
        return v.text();
    }
    // Columns come from registry_columns(), so the test table follows the definition the engine
    // uses.
    runtime::Area& registry() {
        std::vector<engine::table::FieldSpec> specs;
        std::vector<std::string> names;
        for (const ColumnDef& c : registry_columns()) {
            specs.push_back(c.field);
            names.push_back(c.name);
        }
        return table("Control_Transmision", specs, names);
    }
    std::string write_file(const std::string& name, const std::string& content) {
        const std::string p = (dir_ / "XML/Receive" / name).string();
        files::write(p, content);
        return p;
    }

    std::filesystem::path dir_;
    // Declaration order matters: ui_ and rt_ receive the clock, and xml_ receives the runtime.
    // Destruction runs in reverse, so xml_ goes first.
    FixedClock clock_;
    ui::ScriptedUi ui_;
    std::unique_ptr<runtime::Runtime> rt_;
    std::unique_ptr<Xml> xml_;
};

// Forty characters and the extension. reference_file repeats this name in archivo and, in lower
// case, in arc_envio, so change all three together.
inline const char* kFileName = "FTDMA0050000112345678901234567890012345M.XML";

// The control row always comes first. The given rows are inserted as they are, so they must
// already be escaped and in the declared encoding; an empty string leaves the control row alone.
inline std::string reference_file(const std::string& rows) {
    return std::string(kDeclaration) + "\n<NewDataSet>\n" +
           "   <c_control_transmision ano_eje=\"2026\" sec_ejec=\"000000\" "
           "archivo=\"FTDMA0050000112345678901234567890012345M\" modulo=\"DM\" submodulo=\"\" "
           "ambiente=\"\" sec_area=\"0001\" fecha=\"20/12/2026\" hora=\"10:00:00\" "
           "arc_envio=\"ftdma0050000112345678901234567890012345m.xml\" estado_envio=\"0\" "
           "tipo_unidad=\"M\" />\n" +
           rows + "</NewDataSet>\n";
}

}  // namespace zorp::zpcorreo::xmltest
