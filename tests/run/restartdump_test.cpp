#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportfixture.h"
#include "run/control.h"

namespace {

// What the work writes to the thread's run log (where messages go without a GUI).
template <typename F> std::string logged(F work) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    FILE *saved = current_context()->log;
    current_context()->log = stream;
    work();
    current_context()->log = saved;
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// The restart dump is announced with its path only when the file was written; a dump that
// could not be written says so instead, and the announcement is left out.
TEST(RestartDump, AnnouncedOnlyWhenWritten) {
    exporttest::export_problem p;
    recordtest::grid_mesh(p.f, 2, 2);
    pderec &pd = p.f.pd;
    pd.var_names.create(0, 1);
    pd.var_names.append("u");
    dvector2 solution;
    solution.ResizeAll(1, pd.mesh->NODES);
    pd.data->mesh = pd.mesh.get();
    pd.data->current_set = &solution;
    const std::string file = p.folder.file("heat.rst");
    EXPECT_EQ(logged([&] { control::restart_dump(&pd); }),
              ": A restart file has been written to\n" + file +
                  "\nUse TRANSFERMESH or TRANSFERMESHTIME\nin a copy of your original script\nto "
                  "restart from this file.\n");
    const std::string whole = exporttest::read_file(file);
    EXPECT_NE(whole.find(" 0 NODES"), std::string::npos);

    // A full disk: the old dump stays and nothing claims a new one.
    exporter::inject_write_failure(100);
    const std::string text = logged([&] { control::restart_dump(&pd); });
    exporter::inject_write_failure(-1);
    EXPECT_EQ(text.find("A restart file has been written"), std::string::npos) << text;
    EXPECT_EQ(exporttest::read_file(file), whole);
}

} // namespace
