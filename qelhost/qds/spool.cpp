// The graphs' SVG on its way to the HTML report: written to an unnamed file in the report's
// folder as each graph is made, and copied from there when the report is put together, so
// that a run of many (or large) graphs does not hold them all until its end.
#include <unistd.h>

#include <cerrno>

#include "qelhost/qds/services.h"
#include "qelhost/qds/unnamed_file.h"

namespace qelhost {

SvgSpool::~SvgSpool()
{
    if (fd >= 0) ::close(fd);
}

bool spool_graph_svg(OutputServices& output, OutputNode& node, const std::string& svg)
{
    SvgSpool& spool = output.svg_spool;
    if (spool.folder.empty() || spool.failed) return false;
    if (spool.fd < 0) spool.fd = open_unnamed_file(spool.folder);
    // the SVG then stays with its graph: the report is whole all the same
    if (spool.fd < 0 || !write_all(spool.fd, svg.data(), svg.size())) {
        spool.failed = true;
        return false;
    }
    node.svg_spooled = true;
    node.svg_offset = spool.size;
    node.svg_length = svg.size();
    spool.size += svg.size();
    return true;
}

bool read_spooled_svg(const OutputServices& output, const OutputNode& node, std::string* into, std::size_t limit,
                      const std::function<bool()>& spill)
{
    const SvgSpool& spool = output.svg_spool;
    if (spool.fd < 0) return false;
    std::uint64_t at = node.svg_offset, left = node.svg_length;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, limit));
        const std::size_t before = into->size();
        into->resize(before + want);
        const ssize_t n = ::pread(spool.fd, into->data() + before, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            into->resize(before);
            continue;
        }
        if (n <= 0) {
            into->resize(before);
            return false;
        }
        into->resize(before + static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
        if (!spill()) return false;
    }
    return true;
}

}  // namespace qelhost
