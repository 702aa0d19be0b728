// A small angle bracket: a base plate with a screw hole and an upright web.
difference() {
  union() {
    cube([16, 10, 2]);
    cube([2, 10, 7]);
  }
  translate([10, 5, -1]) cylinder(d = 3.5, h = 4, $fn = 20);
}
