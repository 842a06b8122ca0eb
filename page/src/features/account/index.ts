// The vendor client plugs its views into the settings frames when the Page loads.
import { registerSettingsSlot } from '../../ui/slots';
import './vendor.css';
import { AboutBody } from './AboutBody';
import { AccountBody } from './AccountBody';

registerSettingsSlot('account', AccountBody);
registerSettingsSlot('about', AboutBody);

;
;
;
