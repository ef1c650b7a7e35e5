// The host's side of the attribute arrays. Not compiled: only scanned.
int m_sample(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_BEGIN("147");  // listed
    QDS_METHOD(qel::method_create);  // named
    if (!r.need_text(143, &family, &rc)) return rc;  // listed
    if (!r.opt_integer(tag_noprint, &noprint, &rc)) return rc;  // named
    OutputAttribute* slot = r.find(144);  // listed
    if (slot == nullptr) return r.missing(144);  // listed
    if (rest.find(442) != nullptr) return 0;  // listed
    if (a[i].tag != 0 || a[i].type != qel::attr_out) return 0;  // listed
    if (at.tag == 1334) return 0;  // listed
    std::size_t at = text.find(0);  // named: a string search
    if (d->type != 66 && d->number == 0.0) return 0;                       // listed
    if (d.type == qel::attr_double || d.type == qel::attr_flag) return 0;  // named
    switch (a[i].tag) {
    case 138: return 1;  // listed
    case tag_label: return 2;  // named
    }
    switch (kind) {
    case 2: return 3;  // named: not a tag switch
    }
    return 0;
}
