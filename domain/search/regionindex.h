#pragma once
#include <cstdint>
#include <vector>

class domain;
struct dpoint;

// The outlines of a finished domain's regions sorted into horizontal bands, so that the ray
// test of a point measures only the edges that reach the point's height, not the whole
// outline. The answers are domain::test_region's and domain::find_region's, bit for bit: an
// edge left out of the point's band is one whose ray test says "no crossing" at that height.
// Built once for a run of searches (the mesh-size features ask millions); the domain is lent,
// must outlive the index and keep its regions, loops, edges and joints as they were.
class region_index {
public:
    explicit region_index(const domain &d);

    // As domain::test_region: 1 inside the region, 0 on its outline, -1 outside.
    int8_t test_region(const dpoint &p, int32_t region) const;
    // As domain::exclude_point.
    int8_t exclude_point(const dpoint &p) const;
    // As domain::find_region: the last included region that holds the point, 0 none.
    int32_t find_region(const dpoint &p) const;

private:
    // One appearance of an edge in a region's outline, with the heights its ray test can
    // answer anything but "no crossing" at.
    struct entry {
        int32_t edge;
        double low, high;
    };
    struct bands {
        double y0 = 0, step = 1;
        int32_t count = 0;
        std::vector<int32_t> start; // entries of band k: items[start[k] .. start[k + 1])
        std::vector<entry> items;
        std::vector<entry> everywhere; // edges met at any height: curves, tall edges
        int32_t band(double y) const;
    };
    const domain &d_;
    std::vector<bands> regions_;
    std::vector<int32_t> included_; // the included regions, last first

    void build(int32_t region, bands &b);
};
