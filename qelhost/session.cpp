// The host's session as a whole: the core's session with the data, output, graphics,
// parser and window services tied into it, and the routine vector that hands all of them
// to the modules.
#include <string>
#include <vector>

#include "qelhost/core/session.h"

#include "qelhost/core/messages.h"
#include "qelhost/core/pools.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/data/routines.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/parser.h"
#include "qelhost/qds/listing.h"
#include "qelhost/qds/routines.h"
#include "qelhost/qds/services.h"
#include "qelhost/win/window.h"

namespace qelhost {

namespace {

int r_xppage(int a)
{
    Session& s = current_session();
    if (a != 0) {
        s.listing().new_page();
    } else if (s.plot_capture() != nullptr) {
        // While a character plot is open, 0 asks for a page of its own: before the plot
        // (nothing written yet) a fresh page under the BY line and headings, after it the
        // break that ends its page.
        // (the page's own lines are not the plot's)
        std::vector<std::string>* capture = s.plot_capture();
        s.set_plot_capture(nullptr);
        if (capture->empty()) listing_plot_page(s, s.output());
        else listing_page_break(s, s.output());
        s.set_plot_capture(capture);
    }
    return s.page_size();
}

qel::HostRoutines make_routine_vector()
{
    qel::HostRoutines r{};
    put_core_routines(r);
    r.xppage = r_xppage;
    // ---- statement parser (qelhost/lang) ----
    r.xsproc = host_xsproc;
    r.xttk = host_xttk;
    r.xsem = host_xsem;
    r.vir2g = host_vir2g;
    r.wztxdotr = host_wztxdotr;
    r.xsfixsym = host_xsfixsym;
    r.zparm = host_zparm;
    // ---- data services (qelhost/data) ----
    r.xvdflst = data_xvdflst;
    r.xffile = data_xffile;
    r.xvsele = data_xvsele;
    r.xvfind = data_xvfind;
    r.xvname = data_xvname;
    r.xvnamei = data_xvnamei;
    r.xoinfo = data_xoinfo;
    r.xvgeti = data_xvgeti;
    r.xvgetd = data_xvgetd;
    r.xvgete = data_xvgete;
    r.xyvget = data_xyvget;
    r.xvget1v = data_xvget1v;
    r.xvget1f = data_xvget1f;
    r.xvget1c = data_xvget1c;
    r.xybyget = data_xybyget;
    r.xofprc = data_xofprc;
    r.xbynext = data_xbynext;
    r.xbyrwnd = data_xbyrwnd;
    r.xbylist = data_xbylist;
    r.xbysync = data_xbysync;
    r.xbyline = data_xbyline;
    r.xbytitl = data_xbytitl;
    r.xopnt = data_xopnt;
    r.xopnt2 = data_xopnt2;
    r.xoopen = data_xoopen;
    r.xoclose = data_xoclose;
    r.xvputi = data_xvputi;
    r.xvputcv = data_xvputcv;
    r.xvputd = data_xvputd;
    r.xvpute = data_xvpute;
    r.xyvput = data_xyvput;
    r.xvputt = data_xvputt;
    r.xvgett = data_xvgett;
    r.xoreopn = data_xoreopn;
    r.xcopen = data_xcopen;
    r.xcwrite = data_xcwrite;
    r.xfxpn = data_xfxpn;
    r.xpfs = data_xpfs;
    r.xpils = data_xpils;
    r.zfmtv = qds_zfmtv;
    // ---- output delivery (qelhost/qds) ----
    r.xobinit = qds_xobinit;
    r.qdstxt = qds_qdstxt;
    r.qdsmsg = qds_qdsmsg;
    r.qdsmsgs = qds_qdsmsgs;
    r.qdstxts = qds_qdstxts;
    r.qdsslen = qds_qdsslen;
    // ---- graphics library (qelhost/gfx) ----
    r.ggcbini = gfx_ggcbini;
    r.ggcbex = gfx_ggcbex;
    r.ggdinit = gfx_ggdinit;
    r.ggzread = gfx_ggzread;
    r.ggznew = gfx_ggznew;
    r.gginit = gfx_gginit;
    r.ggxget = gfx_ggxget;
    r.ggzrst = gfx_ggzrst;
    r.ggstop = gfx_ggstop;
    r.ggterm = gfx_ggterm;
    r.ggdvdlt = gfx_ggdvdlt;
    r.ggmdate = gfx_ggmdate;
    r.ggmopen = gfx_ggmopen;
    r.ggmread = gfx_ggmread;
    r.ggmclose = gfx_ggmclose;
    r.ggadcat = gfx_ggadcat;
    r.ggphdrl = gfx_ggphdrl;
    r.ggoseg = gfx_ggoseg;
    r.ggsel = gfx_ggsel;
    r.gqdsgrad = gfx_gqdsgrad;
    r.gdrwgrad = gfx_gdrwgrad;
    r.ggbimg = gfx_ggbimg;
    r.ggwbref = gfx_ggwbref;
    r.ggcnum = gfx_ggcnum;
    r.ggcnum5 = gfx_ggcnum5;
    r.ggdraw = gfx_ggdraw;
    r.ggfill = gfx_ggfill;
    r.ggpline = gfx_ggpline;
    r.ggpmark = gfx_ggpmark;
    r.ggpoly = gfx_ggpoly;
    r.ggrba = gfx_ggrba;
    r.ggrdba = gfx_ggrdba;
    r.ggstri = gfx_ggstri;
    r.ggstxfm = gfx_ggstxfm;
    r.ggstr = gfx_ggstr;
    r.ggstrl = gfx_ggstrl;
    r.ggfname = gfx_ggfname;
    r.ggcell = gfx_ggcell;
    r.ggl2pct = gfx_ggl2pct;
    r.ggpct2l = gfx_ggpct2l;
    r.ggphdr = gfx_ggphdr;
    r.ggcseg = gfx_ggcseg;
    r.ggetsym = gfx_ggetsym;
    r.ggetpat = gfx_ggetpat;
    r.gglsize = gfx_gglsize;
    r.ggldraw = gfx_ggldraw;
    r.ganotat = gfx_ganotat;
    r.gqdsclr = gfx_gqdsclr;
    r.gqdsbclr = gfx_gqdsbclr;
    r.gqdscclr = gfx_gqdscclr;
    r.gqdsfont = gfx_gqdsfont;
    r.gqdslsty = gfx_gqdslsty;
    r.gqdslwid = gfx_gqdslwid;
    r.xldopen = gfx_xldopen;
    r.xldclos = gfx_xldclos;
    r.xlmopen = gfx_xlmopen;
    r.xlmread = gfx_xlmread;
    r.xlmclos = gfx_xlmclos;
    r.znamsuf = gfx_znamsuf;
    r.znamfix = gfx_znamfix;
    // ---- locale items and calendar (qelhost/core) ----
    r.window = &qelhost::window_routines;
    return r;
}

// made on first use, so that a session made while statics start up still finds it whole
const qel::HostRoutines& routine_vector()
{
    static const qel::HostRoutines routines = make_routine_vector();
    return routines;
}

}  // namespace

Session::Session(std::ostream* log, std::ostream* listing)
    : log_(log),
      listing_(listing),
      catalogs_(std::make_unique<Catalogs>(message_directory())),
      data_(std::make_unique<DataServices>()),
      output_(std::make_unique<OutputServices>()),
      graphics_(std::make_unique<GraphicsServices>())
{
    start_core(&routine_vector());
    by_line_begun = [this](const std::string& by_line) { output_set_by_line(*output_, by_line); };
}

Session::~Session()
{
    // Task resources and graphics first: exit routines and the device chain may still
    // reach the pools.
    end_task_resources();
    graphics_step_ended(*this, *graphics_);
    graphics_.reset();
    output_.reset();
    data_.reset();
    end_core();
    run_files_clear();  // what this run read and wrote is no concern of the next one's
}

// The step's end: its outputs kept or dropped, its pools and task resources freed. A
// shortage in any part (a note, the page that ends the listing, a graph put together from
// the step's output) is said once and the rest still runs, so nothing of the step stays
// for the next one.
void Session::end_step(const std::string& procedure_name, bool aborted, bool out_of_memory, int& rc)
{
    bool short_of_memory = false;
    auto guarded = [&](auto&& part) {
        try {
            part();
        } catch (const std::bad_alloc&) {
            release_memory_reserve();
            if (!short_of_memory) log_memory_shortage();
            short_of_memory = true;
            if (rc >= 0 && rc < qel::return_code::memory_shortage)
                rc = qel::return_code::memory_shortage;  // before the outputs are kept or dropped
        }
    };
    if (aborted) guarded([&] { host_error(qel::msg::host::step_aborted_return_code, {procedure_name, std::to_string(rc)}); });
    if (out_of_memory) {
        // what the step holds goes only below: the reserve lets the message be written
        release_memory_reserve();
        guarded([&] { host_error(qel::msg::host::out_memory_step_could, {procedure_name}); });
        short_of_memory = true;  // said: once is enough
        ++step_memory_messages_;
    }
    // A step that failed after refused requests without saying so still names the shortage.
    if (step_refused_requests_ > 0 && step_memory_messages_ == 0 && (rc >= 1000 || rc < 0)) {
        guarded([&] { host_error(qel::msg::host::out_memory_memory_request, {std::to_string(step_refused_requests_), procedure_name}); });
        ++step_memory_messages_;
    }
    // A step that said it ran short of memory ended for that reason, whatever lower code its
    // module gave: callers that read a failed request as "no data" or as a statement error
    // would otherwise report a shortage as success (0), a warning (112) or a syntax fault
    // (1012). Higher codes (graphics failures and the like) are kept.
    if (step_memory_messages_ > 0 && rc >= 0 && rc < qel::return_code::memory_shortage) rc = qel::return_code::memory_shortage;
    // Each step is a task of its own here: the module hangs records it made from the task
    // allocator under task slots (the graphics library record, the device cache), and
    // end_step_cleanup frees those blocks. So the task ends with the step: its exit routines
    // run once and every slot goes, before the pools are cleaned, so that nothing left in
    // a slot points into freed memory in the next step.
    guarded([&] { end_task_resources(); });
    in_step_ = false;
    plot_capture_ = nullptr;
    pending_line_.clear();
    math_callback = nullptr;
    guarded([&] { data_step_ended(*this, *data_, rc); });
    step_first_error_ = -1;
    guarded([&] { output_step_ended(*this, *output_, rc); });
    guarded([&] { graphics_step_ended(*this, *graphics_); });
    end_step_cleanup();
    if (short_of_memory) ++step_memory_messages_;
    if (step_memory_messages_ > 0) guarded([&] { host_error(qel::msg::host::step_ran_short_memory, {procedure_name}); });
    take_memory_reserve();
}

std::string Session::step_place() const
{
    std::vector<std::string> parts;
    if (!output_->by_line.empty()) parts.push_back("BY group " + output_->by_line);
    std::vector<const OutputNode*> sections;
    for (const OutputNode* n = output_->current; n != nullptr && n->kind == NodeKind::section; n = n->parent) sections.push_back(n);
    for (auto it = sections.rbegin(); it != sections.rend(); ++it)
        parts.push_back((*it)->section_kind == "VarName" ? "variable " + (*it)->label : (*it)->label);
    std::string place;
    for (const auto& p : parts) place += (place.empty() ? "" : ", ") + p;
    return place;
}

}  // namespace qelhost
