/*
 * Exports a picture through a temporary writer, as EMF for kind 4 or EPS for kind 5, using a
 * palette kind shared by the whole process. A drawing with both a panel and a window hands the job
 * to the panel instead. Only the EPS path passes back a failure text, with errno kept for the
 * caller.
 */
#include <atomic>
#include <cerrno>

#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "graphics/playlist.h"
#include "graphics/plotwindowrec.h"

namespace {

// Set at start-up, if at all, before any picture is exported.
std::atomic<uint16_t> export_palette_kind{6};

} // namespace

uint16_t drawing::palette_kind() {
    // Relaxed order is enough, as the value stands alone and publishes no other data.
    return export_palette_kind.load(std::memory_order_relaxed);
}

void drawing::set_palette_kind(uint16_t kind) {
    export_palette_kind.store(kind, std::memory_order_relaxed);
}

const char *drawing::exportplot(const char *name, int32_t kind, int32_t width, int32_t pen) {
    traced trace("drawing::exportplot");
    if (kind != 4 && kind != 5) return nullptr;
    const char *failure = nullptr;
    int error = 0;
    {
        playlist writer(palette_kind());
        writer.width_factor = uint8_t(pen);
        bstring file(name ? name : "");
        if (kind == 4) {
            writer.exportemf(file);
            return nullptr;
        }
        auto w = uint16_t(width);
        // The product is computed as int, so it cannot overflow 16 bits before the division: width
        // 1001 gives height 750.
        auto h = uint16_t(3 * w / 4);
        failure =
            pages ? writer.exporteps(file, w, h, pages->PlotList, pages->GridList, pages->LabelList)
                  : writer.exporteps(file, w, h, nullptr, nullptr, nullptr);
        error = errno;
    }
    // The reason of a failure outlives the writer's end.
    errno = error;
    return failure;
}

const char *fdrawing::exportplot(const char *name, int32_t type, int32_t width, int32_t pen) {
    traced trace("fdrawing::exportplot");
    if (panel && window) {
        panel->exportplot(*window, name ? name : "", type, width, pen);
        return nullptr;
    }
    // Other types do nothing here and return null.
    if (type == 4 || type == 5) return drawing::exportplot(name, type, width, pen);
    return nullptr;
}
