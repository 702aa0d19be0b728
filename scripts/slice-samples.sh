#!/bin/sh
# Regenerates the real slicers' sample jobs in data/jobs/real/ from the small
# parts in data/jobs/real/parts/ (OpenSCAD sources): each part is sliced by
# PrusaSlicer, Slic3r or CuraEngine with settings that differ where real jobs
# differ (E reset after every retraction, relative extrusion with a reset at
# every layer, a prime line zeroed before the first layer, a start-up comment
# too long for a 260-byte line buffer, Cura's header comments, machine limits
# written with X and Y words, volumetric E, a sequential print of two objects
# without layer markers).
#
# Needs Debian's openscad, prusa-slicer, slic3r, cura-engine and cura (for
# Cura's printer definitions). The tests only read the sliced files, so none of
# these is a test dependency and none is in scripts/debian-packages.txt.
#
# The arc-fitted sample (G2/G3 with centre offsets) needs PrusaSlicer 2.6 or
# later, which Debian 12 does not have (its 2.5 has no arc fitting; Slic3r's
# --gcode-arcs writes nothing). PRUSA_SLICER_ARCS names the command to run for
# it; the committed file came from Debian 13's PrusaSlicer 2.9.2 in a chroot,
# with this repository and TMPDIR bind-mounted at the same paths inside it:
#   PRUSA_SLICER_ARCS="chroot /srv/trixie prusa-slicer" scripts/slice-samples.sh prusaslicer-ring-arcs
# Without one that can, that sample is kept as it is, with a note.
#
# Given sample names (without .gcode), only those are sliced again; the
# others keep their bytes (each slicer writes the time of slicing into them).
#
# The slicers' own figures stay in the files as the slicers wrote them
# ("; filament used [mm] =", "; filament used =", ";Filament used:",
# ";LAYER_COUNT:", and the verbose "; move to next layer (N)" comments); the
# tests compare the library's header figures with those. Cura's figure for a
# volumetric job is in cubic millimetres (";Filament used: 268.805mm3").
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/data/jobs/real"
parts="$out/parts"
cura_definitions=/usr/share/cura/resources/definitions
cura_extruders=/usr/share/cura/resources/extruders

for tool in openscad prusa-slicer slic3r CuraEngine; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "slice-samples.sh: $tool is missing: apt-get install openscad prusa-slicer slic3r cura-engine cura" >&2
    exit 1
  fi
done
if [ ! -f "$cura_definitions/creality_ender3.def.json" ]; then
  echo "slice-samples.sh: Cura's printer definitions are missing: apt-get install cura" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each part as an STL file; a sequential print takes several ("bracket+nut").
stl_files() {
  printf '%s\n' "$1" | tr '+' '\n' | while read -r part; do printf '%s ' "$work/$part.stl"; done
}

for scad in "$parts"/*.scad; do
  name=$(basename "$scad" .scad)
  openscad -o "$work/$name.stl" "$scad" >"$work/$name.openscad.log" 2>&1 ||
    { cat "$work/$name.openscad.log" >&2; exit 1; }
done

# A printer with a 150 mm bed, 0.4 mm nozzle and 1.75 mm filament; coarse
# layers, thin walls and sparse infill keep the committed files small.
slic3r_common="--layer-height 0.3 --first-layer-height 0.3 --perimeters 2 --top-solid-layers 2
  --bottom-solid-layers 2 --fill-density 10% --skirts 1 --skirt-distance 2 --gcode-comments
  --nozzle-diameter 0.4 --filament-diameter 1.75"
prusa_common="$slic3r_common --bed-shape 0x0,150x0,150x150,0x150 --center 75,75"
slic3r_center="--print-center 75,75"

# A comment line of about 400 bytes, as start codes pasted from a vendor
# profile often carry.
notes="pasted from the vendor's profile: keep the nozzle clean, level the bed, dry the filament."
long_comment="; printer notes $notes $notes $notes $notes"

prime_start="G28 ; home all axes
G1 Z0.3 F3000
G92 E0
G1 X10 Y3 F6000 ; to the prime line
G1 X60 Y3 E8 F1200 ; prime line
G92 E0
$long_comment"

# Whether a sample is to be sliced in this run.
wanted() {
  [ -z "$only" ] && return 0
  case " $only " in *" $1 "*) return 0 ;; esac
  return 1
}
only="$*"

slice_prusa() {  # name part options...
  name=$1 part=$2
  shift 2
  wanted "$name" || return 0
  # shellcheck disable=SC2086,SC2046
  ${prusa:-prusa-slicer} --export-gcode $prusa_common "$@" -o "$out/$name.gcode" $(stl_files "$part") >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; exit 1; }
}

slice_slic3r() {  # name part options...
  name=$1 part=$2
  shift 2
  wanted "$name" || return 0
  # shellcheck disable=SC2086,SC2046
  slic3r --no-gui $slic3r_common $slic3r_center "$@" -o "$out/$name.gcode" $(stl_files "$part") >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; exit 1; }
}

# CuraEngine on the command line writes its header before it knows the
# figures; the Cura front end puts in the header that the engine reports at
# the end, and fills in the settings that the start and end codes name in
# braces before the engine sees them. Both are done here: the header from the
# engine's log, the bed size of the settings below and the filament diameter.
# cura_printer names the printer definition (default: the Ender-3).
slice_cura() {  # name part settings...
  name=$1 part=$2
  shift 2
  wanted "$name" || return 0
  CURA_ENGINE_SEARCH_PATH="$cura_definitions:$cura_extruders" \
    CuraEngine slice -v -j "$cura_definitions/${cura_printer:-creality_ender3}.def.json" \
    -s material_diameter=1.75 -s layer_height=0.3 -s layer_height_0=0.3 -s infill_sparse_density=10 \
    -s wall_line_count=2 -s top_layers=2 -s bottom_layers=2 -s adhesion_type=skirt -s skirt_line_count=1 \
    -s machine_width=150 -s machine_depth=150 "$@" \
    -l "$work/$part.stl" -o "$work/$name.raw" >"$work/$name.log" 2>&1 ||
    { tail -20 "$work/$name.log" >&2; exit 1; }
  awk '/^Gcode header after slicing:/ { on = 1; next } /^End of gcode header\./ { on = 0 } on' \
    "$work/$name.log" >"$work/$name.header"
  if ! grep -q '^;Filament used: ' "$work/$name.header"; then
    echo "slice-samples.sh: CuraEngine reported no header for $name" >&2
    exit 1
  fi
  awk 'body { print; next } /^;MAXZ:/ { body = 1 }' "$work/$name.raw" >"$work/$name.body"
  cat "$work/$name.header" "$work/$name.body" |
    sed -e 's/{machine_width}/150/g' -e 's/{machine_depth}/150/g' -e 's/{material_diameter}/1.75/g' \
      >"$out/$name.gcode"
  if grep -n '{[a-z_]*}' "$out/$name.gcode" >&2; then
    echo "slice-samples.sh: $name names a Cura setting that is not filled in" >&2
    exit 1
  fi
}

# PrusaSlicer, absolute extrusion: E is reset after every retraction, the
# start code draws a prime line, zeroes E and carries a long comment.
slice_prusa prusaslicer-bracket-absolute bracket --start-gcode "$prime_start"
# PrusaSlicer, relative extrusion (M83) with "G92 E0" at every layer.
slice_prusa prusaslicer-ring-relative ring --use-relative-e-distances --layer-gcode "G92 E0"
# Slic3r, absolute extrusion with resets after retractions, no layer markers.
slice_slic3r slic3r-nut-absolute nut
# Slic3r, relative extrusion with "G92 E0" at every layer.
printf 'G92 E0\n' >"$work/layer.gcode"
slice_slic3r slic3r-bracket-relative bracket --use-relative-e-distances --layer-gcode "$work/layer.gcode"
# Cura, absolute extrusion: the Ender-3 start code moves early and draws two
# prime lines before zeroing E.
slice_cura cura-ring-absolute ring
# Cura, relative extrusion, with a long comment in the start code.
slice_cura cura-nut-relative nut -s relative_extrusion=true \
  -s "machine_start_gcode=G28 ; home all axes
G92 E0
G1 Z0.3 F3000
G1 X5 Y20 F5000 ; to the prime line
G1 X5 Y120 E10 F1500 ; prime line
G92 E0
$long_comment"
# PrusaSlicer with the printer's machine limits written into the job (the
# default of many printer profiles): M201, M203 and M205 carry X and Y words
# that are limits, not positions.
slice_prusa prusaslicer-bracket-limits bracket --gcode-flavor marlin2 --machine-limits-usage emit_to_gcode
# PrusaSlicer with volumetric E: every E word is cubic millimetres of
# filament, and the start code tells the firmware so with M200 D.
slice_prusa prusaslicer-nut-volumetric nut --use-volumetric-e --start-gcode "G28 ; home all axes
M200 D[filament_diameter_0] ; E in cubic millimetres
G1 Z5 F5000 ; lift nozzle"
# Slic3r, a sequential print (--complete-objects) of two objects: all layers
# of the nut, then down again for all layers of the bracket; Slic3r writes no
# layer markers.
slice_slic3r slic3r-sequential-objects bracket+nut --merge --complete-objects --duplicate-distance 45
# Cura with the Creality start code of the Ender-5 (and CR-10, CR-20): machine
# limits (M201, M203, M204, M205) with X and Y words, on its 220 mm bed.
cura_printer=creality_ender5 slice_cura cura-nut-limits nut -s machine_width=220 -s machine_depth=220
# Cura's volumetric flavour ("RepRap (Volumetric)"): E in cubic millimetres,
# which CuraEngine also gives as its filament figure. It writes no M200, so the
# start code puts one before the Creality start code.
cura_printer=creality_ender5 slice_cura cura-ring-volumetric ring -s machine_width=220 -s machine_depth=220 \
  -s "machine_gcode_flavor=RepRap (Volumetric)" -s "machine_start_gcode=M200 D{material_diameter} ; E in cubic millimetres
$(sed -n 's/.*"machine_start_gcode": { "default_value": "\(.*\)" },$/\1/p' "$cura_definitions/creality_base.def.json" |
    sed 's/\\n/\n/g')"
# PrusaSlicer with arc fitting: perimeters and skirt of the round part as
# G2/G3 arcs with I and J (the centre's offset from the arc's start). Newer
# PrusaSlicers no longer comment each layer change with its number, so the
# layer code writes the slicer's own layer number in the comment the tests
# read for it.
prusa_arcs=${PRUSA_SLICER_ARCS:-prusa-slicer}
# shellcheck disable=SC2086
if $prusa_arcs --help-fff 2>/dev/null | grep -q -- '--arc-fitting'; then
  prusa=$prusa_arcs slice_prusa prusaslicer-ring-arcs ring --arc-fitting emit_center \
    --before-layer-gcode "; move to next layer ([layer_num])"
elif wanted prusaslicer-ring-arcs; then
  echo "slice-samples.sh: $prusa_arcs has no arc fitting (PrusaSlicer 2.6 or later has);" \
    "prusaslicer-ring-arcs.gcode is kept as it is" >&2
fi

for job in "$out"/*.gcode; do
  printf '%8d bytes  %s\n' "$(wc -c <"$job")" "${job#"$here"/}"
done
