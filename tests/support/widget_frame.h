// A headless histogram widget: the methods module loaded by name through the host loader,
// a frame with one widget instance whose HistogramObject comes from the frame pool (as the
// window class's fill makes it), methods sent by name, and layout and drawing onto a
// device of the host's window graphics.
#pragma once
#include <cstring>
#include <string>

#include "histwidget/methods.h"
#include "histwidget/model.h"
#include "qelhost/core/loader.h"
#include "qelhost/core/session.h"
#include "qelhost/win/window.h"

namespace qeltest {

struct WidgetFrame {
    qelhost::Session* session = nullptr;
    qelhost::LoadedModule module;
    qelhost::WidgetClass methods;
    qel::RegionManager manager;
    qel::FrameRecord frame{};
    qel::WidgetInstance instance{};
    qel::RegionRecord region{};
    qel::WidgetRecord widget{};
    qel::HistogramObject* object = nullptr;
    int device = 0;
    std::string error;

    // Loads qelhstm from `module_folder`, registers its methods and makes a frame whose
    // widget draws on a `width` x `height` device (a recording one when `recording`).
    bool open(qelhost::Session& s, const std::string& module_folder, int width, int height, bool recording)
    {
        session = &s;
        if (!qelhost::load_module(module_folder, "qelhstm", s.gcb(), &module, &error)) return false;
        qel::MethodRequest request{};
        auto entry = reinterpret_cast<int (*)(int, qel::MethodRequest*)>(module.entry);
        if (entry(1, &request) != 0 || !qelhost::widget_class_from_request(request, qelhost::histogram_method_names(), &methods)) {
            error = "the methods module did not register its methods";
            return false;
        }
        const qel::WindowRoutines& w = qelhost::window_routines;
        if ((recording ? w.yugrecd(width, height, &device) : w.yuggose(width, height, &device)) != 0) {
            error = "no device";
            return false;
        }
        frame.pool = s.create_pool(0, 4096, qelhost::frame_pool_kind);
        if (frame.pool == nullptr) {
            error = "no frame pool";
            return false;
        }
        frame.manager = &manager;
        object = static_cast<qel::HistogramObject*>(frame.pool->allocate(frame.pool, sizeof(qel::HistogramObject), qel::pool_zero_fill));
        if (object == nullptr) {
            error = "no object";
            return false;
        }
        object->window_device = device;
        object->frame = &frame;
        object->region = &region;
        object->widget = &widget;
        object->pool = frame.pool;
        object->frame_shown = 1;
        object->layout.window_width = object->layout.area_width = width;
        object->layout.window_height = object->layout.area_height = height;
        instance.object = object;
        instance.state_flags = qel::instance_shown;
        region.class_flags = qel::region_own_instance;
        region.instance = &instance;
        widget.instance = &instance;
        widget.region = &region;
        return qel::hstbase(object) == 0;
    }

    ~WidgetFrame()
    {
        if (device != 0) qelhost::window_routines.yugfesl(device);
        if (session != nullptr && frame.pool != nullptr) session->delete_pool(frame.pool);
        if (module.handle != nullptr) qelhost::unload_module(&module);
    }

    int send(const std::string& name, const std::string& arguments = "")
    {
        qel::MethodArguments base{};
        base.frame = &frame;
        base.widget = &widget;
        return qelhost::posend(methods, nullptr, base, name, arguments, &error);
    }

    // Lays the widget out for its window size and draws it.
    void render()
    {
        qel::hstinit(object, 1);
        qel::hstdraw(device, object, nullptr, nullptr);
    }
};

}  // namespace qeltest
