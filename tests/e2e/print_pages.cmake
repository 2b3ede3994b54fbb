# Every side a job prints equals the raster pdftoraster makes of its PDF, read from the stream by
# the tests' own reader: one test per case of the table below, over a corpus made at test time.
if(TARGET inkrender AND TARGET pcl_stream_check AND EXISTS "${QV_PDFTORASTER}")
  set(print_corpus "${CMAKE_CURRENT_BINARY_DIR}/print-corpus")
  add_test(NAME print_corpus COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-print-corpus.sh ${print_corpus})
  set_tests_properties(print_corpus PROPERTIES FIXTURES_SETUP print_corpus TIMEOUT 120)

  # print_case(NAME PDF BUNDLE JOB_OPTIONS RASTERISER_OPTIONS CHECK...): the job's options, what its
  # print mode asks of pdftoraster, and the planes and geometry the stream must have.
  function(print_case name paper bundle job_options raster_options)
    add_test(NAME print_page_${name}
      COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/print_page_check.sh
              $<TARGET_FILE:inkrender> $<TARGET_FILE:pcl_stream_check>
              "${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd" "${print_corpus}/corpus-${paper}.pdf"
              ${bundle} "${CMAKE_BINARY_DIR}/page-check/${name}" "${job_options}" "${raster_options}" ${ARGN})
    # A pre-filter that another test places for a while would change the chain's raster.
    set_tests_properties(print_page_${name} PROPERTIES FIXTURES_REQUIRED print_corpus TIMEOUT 300
                         RESOURCE_LOCK qv_prefilter)
  endfunction()

  # The job's page rectangle (the PPD's imageable area, points, y down) and paper, and the product's
  # extra skip of 48/2400 inch above the page.
  set(letter --page 9,18,756,594 --paper 792,612 --extra-skip 48)
  set(a4 --page 9,9.6,806,585.6 --paper 842,595 --extra-skip 48)
  set(rgbw "Resolution=600x600dpi ColorModel=RGBW")
  set(gray "Resolution=600x600dpi ColorModel=Gray")

  # The sample product's colour mode: black 600 x 600, colour 300 x 300.
  print_case(colour letter sample "" ${rgbw} --black 600x600 --color 300x300 ${letter})
  # Three pages on two sheets: the back side moves down, the last sheet gets a blank back.
  print_case(colour_a4_duplex a4-3 sample "PageSize=A4 Duplex=DuplexNoTumble" ${rgbw}
             --black 600x600 --color 300x300 ${a4} --duplex)
  # Grey chosen as a print dialog does: the PPD's resolver gives the black cartridge, an sGray raster.
  print_case(mono letter sample "ColorModel=Gray" ${gray} --black 600x600 --color none ${letter})
  print_case(mono_a4_tumble a4-3 sample "PageSize=A4 ColorModel=Gray Duplex=DuplexTumble" ${gray}
             --black 600x600 --color none ${a4} --duplex-tumble)
  # Unequal resolutions: 600 x 300 in draft, colour finer than black in the best brochure mode.
  print_case(draft_600x300 letter sample "cupsPrintQuality=Draft" "Resolution=600x300dpi ColorModel=RGBW"
             --black 600x300 --color 300x300 ${letter})
  # The print mode sets the resolution: a job that asks for 600 x 300 gets the draft mode that prints at it.
  print_case(resolution_600x300 letter sample "Resolution=600x300dpi" "Resolution=600x300dpi ColorModel=RGBW"
             --black 600x300 --color 300x300 ${letter})
  print_case(colour_finer_than_black a4 sample "PageSize=A4 MediaType=Brochure cupsPrintQuality=High" ${rgbw}
             --black 300x300 --color 600x600 ${a4})
  # Smoothing at threshold 12: merges at the levels 12, 6 and 3 move a component by at most 5 x 12 + 8.
  print_case(smoothing letter-art smoothed "" ${rgbw} --black 600x600 --color 300x300 ${letter} --tolerance 68)
  # Borderless: the page grows by the overspray and is centred on the raster; rows go out no wider
  # than the stream declares.
  print_case(borderless letter-art sample "PageSize=Letter.Fullbleed InputSlot=Tray2" ${rgbw}
             --black 600x600 --color 300x300 --page 0,0,792,612 --paper 792,612 --overspray 96,48,96,48)
  # Photo paper: colour alone, in the RGB raster data block.
  print_case(photo_paper letter-art sample "MediaType=Photo" "Resolution=600x600dpi ColorModel=RGB"
             --black none --color 600x600 ${letter})
endif()
