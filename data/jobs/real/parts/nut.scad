// A hexagonal nut blank with a round bore.
difference() {
  cylinder(d = 11, h = 4, $fn = 6);
  translate([0, 0, -1]) cylinder(d = 4, h = 6, $fn = 16);
}
