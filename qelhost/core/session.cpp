namespace qel { }
