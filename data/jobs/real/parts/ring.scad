// A spacer ring.
difference() {
  cylinder(d = 12, h = 3, $fn = 20);
  translate([0, 0, -1]) cylinder(d = 7, h = 5, $fn = 20);
}
