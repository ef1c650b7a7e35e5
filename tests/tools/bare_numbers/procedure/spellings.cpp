// Spellings the bare-number check must list (marked "listed") and must let pass (marked
// "named"). Not compiled: only scanned.
void spellings(void* manager, void* definition, MemoryPool* pool, FrameRecord* frame)
{
    OutputAttribute a[] = {attribute_literal(143, "qds"), attribute_out(tag_created, &made)};  // listed
    OutputAttribute b[] = {attribute_literal(tag_family, "qds"), attribute_out(tag_created, &made)};  // named
    a[n++] = attribute_int32( 2481, noprint);  // listed
    add[0] = record_attribute(7, segments);  // listed
    OutputAttribute info{2224, attr_record};  // listed
    OutputAttribute entries[] = {{311, attr_text_handle}};  // listed
    info.tag = 2224;  // listed
    info.tag = tag_variable_info;  // named
    output_call(manager, 446, attributes);  // listed
    output_call_unchecked(manager, method_open_character_plot, attributes);  // named
    constexpr int pool_flags = 8198;  // listed
    constexpr int own_pool_zeroed = 0x2002;  // listed
    constexpr int pool_flags = module_request | pool_bit_4 | pool_zero_fill;  // named
    if ((frame->catalog_flags & 0x4000) != 0) return;  // listed
    instance->state_flags |= 0x20000;  // listed
    if ((frame->catalog_flags & catalog_keeps_no_widgets) != 0) return;  // named
    if (tag == 'F' || tag == 0) return;  // named: a byte stream's tag, not an attribute's
    return 108;  // listed
    if (masked == 1016u) return;  // listed
    raise_return_code(context, 1012L);  // listed
    return 112u;  // listed
    if (masked == 10160u) return;  // named: not a return code
    return return_code::data_error;  // named
    xpmlog(431, 827, name);  // listed
    xpmlog(catalog, 38, level);  // listed
    qdsmsgs(catalog_univariate, weighted ? 44 : 43, mu0);  // listed
    xpmlog(catalog_capability, trimmed ? 1114 : (sum ? 1115 : 1116));  // listed
    xpmlog(histogram ? 308 : 431, histogram ? 233 : 724, name);  // listed
    xpmstr(field, 16, label_catalog, 795);  // listed
    xpmstra(field, sizeof field, context->catalog, 42, value);  // listed
    heading_line_set(manager, 1, qdsmsg(kind == 1 ? 308 : 189, 1), true);  // listed
    xpmlog(  // listed
        catalog, 233,
        name);
    xpmlog(msg::capab::hanging_needs_fitted_curve_none, name);  // named
    xpmlog(msg::cells::ncols_used, 1);  // named: a message by name with the integer it shows
    xpmstra(field, 40, msg::univariate::definition, 3);  // named
    xpmlog(msg::either(weighted, msg::univariate::mu0_weighted, msg::univariate::mu0), 2.0);  // named
    xpmlog(catalog, first + 2, name);  // named: counted (msg::after where the run is in order)
    xpmlog(message, 1);  // named: a message passed by its caller, then its argument
    // xpmlog(catalog, 38, level);  named: a comment
    log_text("xpmlog(catalog, 38)");  // named: a text
}
