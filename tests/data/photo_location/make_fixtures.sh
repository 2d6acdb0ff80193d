#!/usr/bin/env bash
# Writes the small photo and movie fixtures of the location stripping tests, each carrying
# GPS and place names in every block its format has (exiftool writes them). Run it again only
# to change them: the tests read the committed files.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 24x16 gradient:red-blue "$work/base.png"
convert "$work/base.png" -quality 80 "$work/base.jpg"
cp "$work/base.png" png.png
convert "$work/base.png" -interlace JPEG -quality 80 progressive.jpg
convert "$work/base.png" -compress none tiff.tif
cp "$work/base.jpg" jpeg.jpg
cwebp -quiet "$work/base.png" -o webp.webp
heif-enc -q 50 "$work/base.png" -o heic.heic >/dev/null
convert "$work/base.png" gif.gif
ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=5 -t 1 -c:v mpeg4 -pix_fmt yuv420p mp4.mp4
ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=5 -t 1 -c:v mpeg4 -pix_fmt yuv420p mov.mov

exif=(-GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35 -GPSAltitudeRef=0
      -Make=Vantery -Model=Tester -Artist=Ada)
xmp=(-XMP-exif:GPSLatitude=48.8584 -XMP-exif:GPSLongitude=2.2945 -XMP-photoshop:City=Paris -XMP-photoshop:Country=France
     -XMP-iptcCore:Location=Louvre -XMP-iptcExt:LocationShownCity=Paris -XMP-dc:Title=Holiday -XMP-dc:Creator=Ada)
iptc=(-IPTC:City=Paris -IPTC:Sub-location=Louvre -IPTC:Province-State=IDF -IPTC:Country-PrimaryLocationName=France
      -IPTC:Headline=Holiday -IPTC:By-line=Ada)
quicktime=(-Keys:GPSCoordinates="48.8584, 2.2945, 35" -UserData:GPSCoordinates="48.8584, 2.2945, 35"
           -XMP-exif:GPSLatitude=48.8584 -XMP-exif:GPSLongitude=2.2945 -Keys:Title=Holiday -UserData:Artist=Ada)

exiftool -q -overwrite_original "${exif[@]}" "${xmp[@]}" "${iptc[@]}" jpeg.jpg progressive.jpg tiff.tif
exiftool -q -overwrite_original "${exif[@]}" "${xmp[@]}" png.png webp.webp heic.heic
exiftool -q -overwrite_original "${xmp[@]}" gif.gif
exiftool -q -overwrite_original "${quicktime[@]}" mp4.mp4 mov.mov
ls -l
